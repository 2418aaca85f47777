// The desktop layer: URIs and argument vectors handed to the file manager, the wallpaper
// services and the relaunch; the wait for a helper program's exit; the background settings
// write on settings backends that take it, refuse it, or take it and lose it. The desktop
// services themselves need a desktop session.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "background_schema.h"
#include "platform/file_uri.h"
#include "platform/program_exit.h"
#include "platform/relaunch.h"
#include "platform/reveal.h"
#include "platform/wallpaper.h"
#include "test_library.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

TEST(FileUri, percent_encodes_every_byte_but_unreserved_and_slash) {
  struct Case {
    std::string path;
    std::string uri;
  };
  // Letters, digits, "-", ".", "_", "~" and "/" pass through unescaped. In "/p/a?b" the "?" turns
  // into %3F, as a URI parser would otherwise take the rest for a query.
  const Case cases[] = {
      {"/", "file:///"},
      {"/photos/a b.jpg", "file:///photos/a%20b.jpg"},
      {"/photos/#1.jpg", "file:///photos/%231.jpg"},
      {"/photos/100%.jpg", "file:///photos/100%25.jpg"},
      {"/photos/%20.jpg", "file:///photos/%2520.jpg"},
      {"/photos/\xff\xfe.jpg", "file:///photos/%FF%FE.jpg"},
      {"/photos/caf\xc3\xa9.jpg", "file:///photos/caf%C3%A9.jpg"},
      {"/p/a?b&c=d;e'f\"g\\h", "file:///p/a%3Fb%26c%3Dd%3Be%27f%22g%5Ch"},
      {"/p/Az09-._~", "file:///p/Az09-._~"},
      {"/p/line\nbreak", "file:///p/line%0Abreak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_uri(c.path), c.uri);
  }
}

TEST(AbsolutePath, joins_a_relative_path_to_the_current_directory) {
  Result<fs::path> joined = absolute_path("a b/c.jpg");
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(*joined, fs::current_path() / "a b/c.jpg");
  // Path comparison doesn't normalize, so this holds just when the ".." is left in place.
  EXPECT_EQ(*absolute_path("/x/../y.jpg"), fs::path("/x/../y.jpg"));
}

TEST(RevealArguments, name_the_file_for_the_file_manager_and_its_folder_for_xdg_open) {
  struct Case {
    std::string path;
    Strings show_items;
    Strings fallback;
  };
  const Case cases[] = {
      {"/home/u/My Photos/#1 100%.jpg",
       {"file:///home/u/My%20Photos/%231%20100%25.jpg"},
       {"xdg-open", "file:///home/u/My%20Photos"}},
      {"/home/u/\xff dir/p.jpg",
       {"file:///home/u/%FF%20dir/p.jpg"},
       {"xdg-open", "file:///home/u/%FF%20dir"}},
      // A folder named like an option still reaches xdg-open as a URI.
      {"/-rf/p.jpg", {"file:///-rf/p.jpg"}, {"xdg-open", "file:///-rf"}},
      {"/p.jpg", {"file:///p.jpg"}, {"xdg-open", "file:///"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(show_items_uris(c.path), c.show_items);
    EXPECT_EQ(reveal_fallback_argv(c.path), c.fallback);
  }
}

// The vectors are compared whole, so the order counts too: picture-uri comes first.
TEST(BackgroundKeys, write_the_dark_key_only_when_the_schema_has_it) {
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
  // The explicit length of 11 keeps the NUL bytes inside the JPEG header; a string built from the
  // bare literal would stop after four bytes.
  const Case cases[] = {
      {"png saved as.txt", test::kPngHead, true},
      {"photo.jpg", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11), true},
      {"notes.jpg", "just some text, not pixels\n", false},
      {"empty.png", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the check opens it.
    std::ofstream(dir / c.name, std::ios::binary) << c.content;
    const Result<void> checked = check_wallpaper_image(dir / c.name);
    EXPECT_EQ(checked.ok(), c.image);
    if (!c.image) {
      EXPECT_EQ(checked.error(), "not an image: " + (dir / c.name).string());
    }
  }
  // A file that can't be opened gets its own message with the system's reason, so a missing photo
  // isn't reported as a wrong format.
  const Result<void> missing = check_wallpaper_image(dir / "gone.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read " + (dir / "gone.jpg").string() + ": No such file or directory");
  // Refused before any desktop service is asked.
  const Result<void> set = set_wallpaper(dir / "notes.jpg");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "not an image: " + (dir / "notes.jpg").string());
  fs::remove_all(dir);
}

TEST(RunAwaitingExit, answers_how_the_program_ended) {
  struct Case {
    Strings argv;
    std::string error;  // empty: success
  };
  // $$ is the shell's own process id, so the third case ends by a signal and has no exit status.
  // SIGKILL can't be caught, which makes that outcome certain.
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, ""},
      {{"sh", "-c", "exit 3"}, "sh exited with status 3"},
      {{"sh", "-c", "kill -9 $$"}, "sh was killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    // Thirty seconds is a ceiling, not a delay: these shells end at once, and the limit just has
    // to outlast a slow machine.
    const Result<void> ran = run_awaiting_exit(c.argv, std::chrono::seconds(30));
    EXPECT_EQ(ran.ok() ? "" : ran.error(), c.error);
  }
  const Result<void> missing =
      run_awaiting_exit({"vorn-no-such-program"}, std::chrono::seconds(30));
  ASSERT_FALSE(missing);
  // Looks for the program's name alone, so the rest of the wording can change without breaking the
  // test.
  EXPECT_NE(missing.error().find("vorn-no-such-program"), std::string::npos) << missing.error();
}

TEST(RunAwaitingExit, a_program_still_running_after_the_wait_has_started) {
  const fs::path dir = test::unique_temp_dir("opener");
  // Stays until the test lets it go by removing its folder, however long the wait. (A release
  // file removed again at once could be missed, leaving the child to hold the test's output
  // open for ever.)
  const Result<void> ran = run_awaiting_exit(
      {"sh", "-c", "while [ -d '" + dir.string() + "' ]; do sleep 0.05; done; exit 1"},
      std::chrono::milliseconds(50));
  // Running out of time counts as success: after 50 ms the shell is still looping, and its later
  // exit status of 1 can't reach the result.
  EXPECT_TRUE(ran) << ran.error();
  // Must follow the wait: with the folder gone earlier, the shell would exit with 1 in time to be
  // reported as a failure.
  fs::remove_all(dir);
}

// A settings backend that takes every write and keeps none, as dconf does when its service
// turns a write down after the call has returned.
struct LosingBackend {
  // GObject needs the parent as first member, so that a pointer to this struct also works as a
  // GSettingsBackend pointer.
  GSettingsBackend parent_instance;
};
struct LosingBackendClass {
  GSettingsBackendClass parent_class;
};
// Defines losing_backend_get_type() and declares the init functions below, whose names it builds
// from losing_backend. The type is registered when losing_backend_get_type() first runs.
G_DEFINE_TYPE(LosingBackend, losing_backend, G_TYPE_SETTINGS_BACKEND)

void losing_backend_init(LosingBackend*) {}

void losing_backend_class_init(LosingBackendClass* type) {
  GSettingsBackendClass* backend = G_SETTINGS_BACKEND_CLASS(type);
  // Answers each read with no value, so GSettings falls back to the schema's default and a lost
  // write shows up when the key is read back.
  backend->read = [](GSettingsBackend*, const gchar*, const GVariantType*, gboolean) -> GVariant* {
    return nullptr;
  };
  backend->write = [](GSettingsBackend*, const gchar*, GVariant* value, gpointer) -> gboolean {
    // The value may arrive as a floating reference. Sinking claims it and the unref drops it
    // again; a value that isn't floating gains and loses one reference.
    g_variant_unref(g_variant_ref_sink(value));
    return TRUE;
  };
  // Reports keys as writable, so asking beforehand gives no hint that the value will be lost.
  backend->get_writable = [](GSettingsBackend*, const gchar*) -> gboolean { return TRUE; };
}

// The background schema compiled into a folder of the test's own.
class BackgroundSchema {
 public:
  // The schema has to be compiled into the folder before the source is opened from it. A
  // constructor can't use gtest's fatal assertions, so a failure is recorded here and the test
  // stops on compiled() instead.
  BackgroundSchema() : dir_(test::unique_temp_dir("schema")) {
    test::compile_background_schema(dir_);
    g_autoptr(GError) error = nullptr;
    // No parent source is given, so lookups see this folder alone and not the schemas installed on
    // the machine.
    source_ = g_settings_schema_source_new_from_directory(dir_.c_str(), nullptr, FALSE, &error);
    EXPECT_NE(source_, nullptr) << (error != nullptr ? error->message : "");
  }
  ~BackgroundSchema() {
    if (source_ != nullptr) g_settings_schema_source_unref(source_);
    fs::remove_all(dir_);
  }
  // Two copies would both release the source and delete the folder.
  BackgroundSchema(const BackgroundSchema&) = delete;
  BackgroundSchema& operator=(const BackgroundSchema&) = delete;

  // Settings of the schema on `backend`. REQUIRES: the schema compiled.
  GSettings* settings_on(GSettingsBackend* backend) const {
    g_autoptr(GSettingsSchema) schema =
        g_settings_schema_source_lookup(source_, kBackgroundSchema, FALSE);
    // A null path means the one written in the schema is used. The caller owns the new object and
    // has to unref it, as the test does through g_autoptr.
    return g_settings_new_full(schema, backend, nullptr);
  }
  bool compiled() const { return source_ != nullptr; }

 private:
  fs::path dir_;
  GSettingsSchemaSource* source_ = nullptr;
};

TEST(WriteBackgroundSettings, succeeds_only_when_the_backend_keeps_both_keys) {
  // Declared before the settings objects and so destroyed after them, which keeps the source and
  // its folder in place while they are in use.
  BackgroundSchema schema;
  ASSERT_TRUE(schema.compiled());
  const std::string uri = "file:///photos/a%20b.jpg";

  // Holds values in process memory, so the user's real desktop background is untouched.
  g_autoptr(GSettingsBackend) memory = g_memory_settings_backend_new();
  g_autoptr(GSettings) kept = schema.settings_on(memory);
  const Result<void> written = write_background_settings(kept, uri);
  EXPECT_TRUE(written) << written.error();
  for (const char* key : {"picture-uri", "picture-uri-dark"}) {
    g_autofree char* stored = g_settings_get_string(kept, key);
    EXPECT_EQ(std::string(stored), uri) << key;
  }

  struct Case {
    const char* backend;
    GSettingsBackend* (*make)();
  };
  // The null backend returns failure from the write, while LosingBackend reports success and then
  // reads back nothing. Both must end in the same error. The lambda captures nothing, which lets
  // it convert to the plain function pointer in make.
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
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "cannot write the desktop background setting org.gnome.desktop.background "
              "picture-uri");
  }
}

TEST(RelaunchArgv, splits_proc_cmdline_at_nul_bytes) {
  using namespace std::string_literals;
  struct Case {
    std::string cmdline;
    Strings argv;
  };
  // The s suffix keeps embedded NUL bytes that a plain literal would lose on conversion. Two NULs
  // in a row stand for an empty argument, and an empty record gives /proc/self/exe, so there is
  // still a program to start.
  const Case cases[] = {
      {"/opt/vorn/vorn\0--port\0"
       "8080\0"s,
       {"/opt/vorn/vorn", "--port", "8080"}},
      {"vorn\0\0last\0"s, {"vorn", "", "last"}},
      {"vorn\0a b\0\xff\xfe\0"s, {"vorn", "a b", "\xff\xfe"}},
      {"vorn"s, {"vorn"}},
      {"vorn\0tail"s, {"vorn", "tail"}},
      {""s, {"/proc/self/exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.front());
    EXPECT_EQ(relaunch_argv(c.cmdline), c.argv);
  }
}

}  // namespace
}  // namespace vorn
