// The wallpaper's image check and its background settings write on settings backends that
// take it, refuse it, or take it and lose it. The desktop services themselves need a desktop
// session.
#define G_SETTINGS_ENABLE_BACKEND
#include "platform/wallpaper.h"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "background_schema.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(BackgroundKeys, write_the_dark_key_only_when_the_schema_has_it) {
  // The flag says whether the schema has the dark key. GSettings aborts the program on a key its
  // schema lacks, so the name must not be listed in the other case.
  EXPECT_EQ(background_keys(true), (Strings{"picture-uri", "picture-uri-dark"}));
  EXPECT_EQ(background_keys(false), (Strings{"picture-uri"}));
}

TEST(CheckWallpaperImage, judges_the_content_not_the_name) {
  const fs::path dir = test::unique_temp_dir("wallpaper");
  struct Case {
    std::string name;
    std::string content;
    bool image;
  };
  // Names and contents are crossed on purpose: PNG bytes under .txt pass, while text under .jpg
  // and an empty .png fail. The JPEG bytes need their length of 11 spelled out because they
  // contain NULs.
  const Case cases[] = {
      {"png saved as.txt", test::kPngHead, true},
      {"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), true},
      {"notes.jpg", "just some text, not pixels\n", false},
      {"empty.png", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written in binary mode so the bytes land unchanged, and closed at the end of the statement,
    // before the check reads them.
    std::ofstream(dir / c.name, std::ios::binary) << c.content;
    const Result<void> checked = check_wallpaper_image(dir / c.name);
    EXPECT_EQ(checked.ok(), c.image);
    if (!c.image) {
      EXPECT_EQ(checked.error(), "not an image: " + (dir / c.name).string());
    }
  }
  const Result<void> missing = check_wallpaper_image(dir / "gone.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read " + (dir / "gone.jpg").string() + ": No such file or directory");
  // Refused before any desktop service is asked.
  const Result<void> set = set_wallpaper(dir / "notes.jpg");
  ASSERT_FALSE(set);
  // The check's message comes back from set_wallpaper unchanged.
  EXPECT_EQ(set.error(), "not an image: " + (dir / "notes.jpg").string());
  fs::remove_all(dir);
}

// A settings backend that takes every write and keeps none, as dconf does when its service
// turns a write down after the call has returned.
struct LosingBackend {
  // Has to stay the first member: GObject casts between this struct and its parent by address
  // alone.
  GSettingsBackend parent_instance;
};
struct LosingBackendClass {
  // Same layout rule for the class struct; the function pointers filled in below live in this
  // inherited part.
  GSettingsBackendClass parent_class;
};
G_DEFINE_TYPE(LosingBackend, losing_backend, G_TYPE_SETTINGS_BACKEND)

void losing_backend_init(LosingBackend*) {}

void losing_backend_class_init(LosingBackendClass* type) {
  GSettingsBackendClass* backend = G_SETTINGS_BACKEND_CLASS(type);
  // Returning null means "no value stored", which GSettings answers with the default from the
  // schema.
  backend->read = [](GSettingsBackend*, const gchar*, const GVariantType*, gboolean) -> GVariant* {
    return nullptr;
  };
  backend->write = [](GSettingsBackend*, const gchar*, GVariant* value, gpointer) -> gboolean {
    // Takes over a floating value and frees it at once; without this pair a floating value that
    // nobody else claims would leak.
    g_variant_unref(g_variant_ref_sink(value));
    return TRUE;
  };
  // Claims that keys can be written, so the loss can't be foreseen by asking and shows just on
  // reading back.
  backend->get_writable = [](GSettingsBackend*, const gchar*) -> gboolean { return TRUE; };
}

// The background schema compiled into a folder of the test's own.
class BackgroundSchema {
 public:
  // Compiles first and loads second, since the source is read from the compiled result in dir_. A
  // failed load leaves source_ null, which compiled() reports to the test.
  BackgroundSchema() : dir_(test::unique_temp_dir("schema")) {
    test::compile_background_schema(dir_);
    g_autoptr(GError) error = nullptr;
    source_ = g_settings_schema_source_new_from_directory(dir_.c_str(), nullptr, FALSE, &error);
    EXPECT_NE(source_, nullptr) << (error != nullptr ? error->message : "");
  }
  ~BackgroundSchema() {
    // The source is null after a failed load, and the unref needs a real one. The folder is
    // removed in either case.
    if (source_ != nullptr) g_settings_schema_source_unref(source_);
    fs::remove_all(dir_);
  }
  BackgroundSchema(const BackgroundSchema&) = delete;
  BackgroundSchema& operator=(const BackgroundSchema&) = delete;

  // Settings of the schema on `backend`. REQUIRES: the schema compiled.
  GSettings* settings_on(GSettingsBackend* backend) const {
    // FALSE limits the lookup to this source. The reference is dropped on return, which is fine
    // because the settings object holds its own.
    g_autoptr(GSettingsSchema) schema =
        g_settings_schema_source_lookup(source_, kBackgroundSchema, FALSE);
    return g_settings_new_full(schema, backend, nullptr);
  }
  bool compiled() const { return source_ != nullptr; }

 private:
  fs::path dir_;
  GSettingsSchemaSource* source_ = nullptr;
};

TEST(WriteBackgroundSettings, succeeds_only_when_the_backend_keeps_both_keys) {
  // Comes first so that it outlives the settings made from it: locals are destroyed in reverse
  // order.
  BackgroundSchema schema;
  ASSERT_TRUE(schema.compiled());
  const std::string uri = "file:///photos/a%20b.jpg";

  g_autoptr(GSettingsBackend) memory = g_memory_settings_backend_new();
  g_autoptr(GSettings) kept = schema.settings_on(memory);
  const Result<void> written = write_background_settings(kept, uri);
  EXPECT_TRUE(written) << written.error();
  // Both keys are read back, as a result that reports success doesn't by itself show that the dark
  // key was stored.
  for (const char* key : {"picture-uri", "picture-uri-dark"}) {
    g_autofree char* stored = g_settings_get_string(kept, key);
    EXPECT_EQ(std::string(stored), uri) << key;
  }

  struct Case {
    const char* backend;
    GSettingsBackend* (*make)();
  };
  // One backend turns the write down as it is made, the other accepts it and keeps nothing. The
  // expected error is the same and names picture-uri, the first of the two keys.
  const Case refusing[] = {
      {"refused at once", g_null_settings_backend_new},
      {"taken and lost",
       [] { return G_SETTINGS_BACKEND(g_object_new(losing_backend_get_type(), nullptr)); }},
  };
  for (const Case& c : refusing) {
    SCOPED_TRACE(c.backend);
    g_autoptr(GSettingsBackend) backend = c.make();
    g_autoptr(GSettings) settings = schema.settings_on(backend);
    const Result<void> refused = write_background_settings(settings, uri);
    // Stops the test here on an unexpected success, because the next check reads error(), which
    // belongs to a failed result.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot write the desktop background setting org.gnome.desktop.background "
              "picture-uri");
  }
}

}  // namespace
}  // namespace vorn
