// The whole program in its real window under the virtual display, as a user meets it: a library
// of a few hundred real-sized photos scrolled to its end with every effect on, the preview's
// colours as the display shows them under every combination of effects, and the glass surfaces
// under either way of compositing the page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "image/jpeg_codec.h"
#include "log_capture.h"
#include "main/setup.h"
#include "page_driver.h"
#include "shell/webkit/app_schemes.h"
#include "shell/webkit/render_path.h"
#include "shell/webkit/software_compositing.h"
#include "shell/webkit/webkit_shell.h"
#include "update/update_check.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using test::pump_until;

constexpr int kPhotos = 300;
// The colour of the photo the preview test opens: warm, far from the interface's greys.
constexpr std::array<uint8_t, 3> kTrueColour = {194, 158, 99};
// Nothing of the test leaves the machine: the model download and the update check go to a
// loopback port where nothing listens.
constexpr char kNowhere[] = "http://127.0.0.1:9";

void write_jpeg(const fs::path& file, uint32_t width, uint32_t height,
                const std::function<std::array<uint8_t, 3>(uint32_t, uint32_t)>& colour) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = 3;
  image.samples8.resize(std::size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto rgb = colour(x, y);
      std::copy(rgb.begin(), rgb.end(), image.samples8.begin() + (std::size_t{y} * width + x) * 3);
    }
  }
  Result<std::vector<uint8_t>> jpeg = encode_jpeg(image, 88);
  ASSERT_TRUE(jpeg) << jpeg.error();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg->data()),
             static_cast<std::streamsize>(jpeg->size()));
}

// Photos of camera-like detail (gradients under a noise pattern, so that each thumbnail is a
// real JPEG of some weight), the flat one the newest so that it leads the grid.
void make_library(const fs::path& folder) {
  fs::create_directories(folder);
  const auto now = fs::file_time_type::clock::now();
  uint32_t noise = 12345;
  for (int n = 0; n < kPhotos; ++n) {
    const fs::path file = folder / ("photo-" + std::to_string(n) + ".jpg");
    const auto hue = static_cast<uint8_t>(n * 37);
    write_jpeg(file, 1080, 720, [&](uint32_t x, uint32_t y) {
      noise = noise * 1103515245 + 12345;
      const auto grain = static_cast<uint8_t>((noise >> 16) & 63);
      return std::array<uint8_t, 3>{static_cast<uint8_t>(hue + x / 5 + grain),
                                    static_cast<uint8_t>(y / 3 + grain),
                                    static_cast<uint8_t>(255 - hue + (x + y) / 8)};
    });
    fs::last_write_time(file, now - std::chrono::hours(1 + n));
  }
  const fs::path flat = folder / "flat.jpg";
  write_jpeg(flat, 1080, 720, [](uint32_t, uint32_t) { return kTrueColour; });
  fs::last_write_time(flat, now);
}

class RenderTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::install_test_logger();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    base_ = new fs::path(fs::temp_directory_path() / ("vorn-render-" + std::to_string(::getpid())));
    fs::remove_all(*base_);
    make_library(*base_ / "photos");
    ASSERT_TRUE(set_update_manifest_url(std::string(kNowhere) + "/version.json"));
    Result<ModelSource> models = model_source_override(std::nullopt, {kNowhere});
    ASSERT_TRUE(models) << models.error();

    Result<AppConfig> config = build_app_config();
    ASSERT_TRUE(config) << config.error();
    runtime_ = new Runtime();
    Result<std::shared_ptr<WebKitShell>> shell =
        WebKitShell::create(*config, *base_ / "data", *runtime_);
    ASSERT_TRUE(shell) << shell.error();
    shell_ = new std::shared_ptr<WebKitShell>(*shell);
    Result<std::shared_ptr<AppState>> state =
        setup_app(**shell, *config,
                  {.data_dir = *base_ / "data",
                   .model_dir = *base_ / "models",
                   .app_origin = kAppOrigin,
                   .runtime = runtime_,
                   .model_source = std::move(models).value()});
    ASSERT_TRUE(state) << state.error();
    (*shell)->set_state(*state);
    view_ = test::find_web_view();
    ASSERT_NE(view_, nullptr);
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK((+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                       ++web_process_ends_;
                     })),
                     nullptr);
    ASSERT_TRUE(wait_for_interface());
    ASSERT_EQ(run(R"(
        const shell = window.__VORN_SHELL__;
        await shell.invoke("set_setting", {key: "onboarding_done", value: "1"});
        await shell.invoke("add_folder", {path: )" +
                  Json((*base_ / "photos").string()).dump() + R"(});
        return "added";)"),
              "added");
  }

  static std::string run(const std::string& body) { return test::run_in_page(view_, body); }
  // The same, inside a wait (test::poll_page).
  static std::string poll(const std::string& body) { return test::poll_page(view_, body); }

  // Reloads the page with these effect switches and waits until the grid shows its photos.
  static bool load_with_effects(bool animation, bool shadows, bool glass) {
    const auto flag = [](bool on) { return on ? "\"1\"" : "\"0\""; };
    run(std::string("localStorage.setItem('vorn-fx-anim', ") + flag(animation) +
        "); localStorage.setItem('vorn-fx-shadow', " + flag(shadows) +
        "); localStorage.setItem('vorn-fx-glass', " + flag(glass) +
        "); window.__stale = true; location.reload(); return '';");
    return wait_for_interface() && pump_until([] {
             return poll(
                        R"(return String(document.querySelector("#photo-grid .card") != null);)") ==
                    "true";
           });
  }

  // A page of its own (not the one before a reload) whose interface has started.
  static bool wait_for_interface() {
    return pump_until([] {
      return poll(R"(return String(document.readyState === "complete" && !window.__stale &&
          typeof window.__VORN_SHELL__ === "object");)") == "true";
    });
  }

  // The window's pixels in the page's rectangle `rect` ("x y w h" in CSS pixels) as the display
  // shows them once the page has drawn frames after its present state and two captures, each
  // after such frames, agree.
  static GdkPixbuf* still_capture(const std::string& rect) {
    double x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(rect.c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) != 4) return nullptr;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    int left = 0, top = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view_), toplevel, static_cast<int>(x),
                                     static_cast<int>(y), &left, &top);
    GdkPixbuf* last = nullptr;
    GdkPixbuf* shot = nullptr;
    const auto same = [](GdkPixbuf* a, GdkPixbuf* b) {
      return a != nullptr && b != nullptr &&
             gdk_pixbuf_get_byte_length(a) == gdk_pixbuf_get_byte_length(b) &&
             std::equal(gdk_pixbuf_read_pixels(a),
                        gdk_pixbuf_read_pixels(a) + gdk_pixbuf_get_byte_length(a),
                        gdk_pixbuf_read_pixels(b));
    };
    for (int round = 0; round < 500 && !same(last, shot); ++round) {
      if (last != nullptr) g_object_unref(last);
      last = shot;
      run(R"(for (let n = 0; n < 2; n += 1) {
               await new Promise((resolve) => requestAnimationFrame(resolve));
             }
             return "";)");
      // What the web view has sent the window reaches the display with the main loop's work.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(toplevel), left, top,
                                        static_cast<int>(w), static_cast<int>(h));
    }
    if (last != nullptr) g_object_unref(last);
    return shot;
  }

  // Turns the mouse wheel `notches` steps down over the middle of the grid.
  static void wheel_down(int notches) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    for (int n = 0; n < notches; ++n) {
      GdkEvent* event = gdk_event_new(GDK_SCROLL);
      event->scroll.window = GDK_WINDOW(g_object_ref(window));
      event->scroll.send_event = TRUE;
      event->scroll.time = GDK_CURRENT_TIME;
      event->scroll.x = 700;
      event->scroll.y = 450;
      event->scroll.direction = GDK_SCROLL_DOWN;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
  }

  static inline fs::path* base_ = nullptr;
  static inline Runtime* runtime_ = nullptr;
  static inline std::shared_ptr<WebKitShell>* shell_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
  static inline int web_process_ends_ = 0;
};

TEST_F(RenderTest, scrolls_hundreds_of_thumbnails_to_the_end_with_every_effect_on) {
  ASSERT_TRUE(load_with_effects(true, true, true));
  EXPECT_EQ(run(R"(const body = document.body.classList;
      return [body.contains("fx-anim-off"), body.contains("fx-shadow-off"),
              body.contains("fx-glass")].join();)"),
            "false,false,true");
  ASSERT_EQ(run("window.__before = true; return '';"), "");
  // A few turns of the mouse wheel at a time, as a hand scrolls, each step shown with the
  // thumbnails that entered it, until the last card is on screen with its thumbnail.
  const std::string step = R"(
      const view = document.getElementById("view-photos");
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const shown = () => [...document.querySelectorAll("#photo-grid .card")].filter((card) => {
        const box = card.getBoundingClientRect();
        return box.bottom > 0 && box.top < innerHeight;
      });
      const loaded = (card) => {
        const img = card.querySelector(".card__thumb img");
        return img !== null && img.complete && img.naturalWidth > 0;
      };
      for (let n = 0; n < 600 && !shown().every(loaded); n += 1) await frame();
      await frame();
      await frame();
      const cards = document.querySelectorAll("#photo-grid .card");
      const end = view.scrollTop + view.clientHeight >= view.scrollHeight - 1;
      return JSON.stringify({cards: cards.length, end, last: loaded(cards[cards.length - 1]),
                             alive: window.__before === true});)";
  std::string state;
  int steps = 0;
  const std::string done =
      R"({"cards":)" + std::to_string(kPhotos + 1) + R"(,"end":true,"last":true,"alive":true})";
  while (web_process_ends_ == 0 && steps < 400 && state != done) {
    wheel_down(3);
    state = run(step);
    ++steps;
  }
  EXPECT_EQ(web_process_ends_, 0) << "after " << steps << " steps";
  EXPECT_EQ(state, done) << "after " << steps << " steps";
}

TEST_F(RenderTest, glass_is_opaque_where_the_web_view_draws_no_backdrop_blur) {
  ASSERT_TRUE(load_with_effects(true, true, true));
  // The window's own choice on this display (under Xvfb: GL drawn by the CPU, acceleration off).
  const bool software =
      window_acceleration(HardwareAcceleration::kDefault, probe_gl_renderer()) ==
      HardwareAcceleration::kNever;
  EXPECT_EQ(run(std::string("return String(document.documentElement.getAttribute(\"") +
                kCompositingAttribute + "\"));"),
            software ? kSoftwareCompositing : "null");
  // Each glass surface as "selector opaque|translucent backdrop-filter", shown or hidden.
  const std::vector<std::string> kSurfaces = {
      "#preview-panel",           "#selection-bar",
      "#selection-bar-secondary", "#confirm-overlay .dialog",
      "#view-photos .searchbar__bubble", "#color-filter"};
  const std::string surfaces = "const selectors = " + Json(kSurfaces).dump() + ";" + R"(
      return selectors.map((selector) => {
        const style = getComputedStyle(document.querySelector(selector));
        const channels = style.backgroundColor.match(/[\d.]+/g).map(Number);
        const alpha = channels.length > 3 ? channels[3] : 1;
        const blur = style.backdropFilter || style.webkitBackdropFilter || "none";
        return `${selector} ${alpha === 1 ? "opaque" : "translucent"} ${blur}`;
      }).join("\n");)";
  const auto expected = [&](const std::string& state) {
    std::string lines;
    for (const std::string& selector : kSurfaces) {
      lines += (lines.empty() ? "" : "\n") + selector + " " + state;
    }
    return lines;
  };
  const std::string composited = expected("translucent blur(12px) saturate(1.5)");
  const std::string flat = expected("opaque none");
  const std::string set = std::string("document.documentElement.setAttribute(\"") +
                          kCompositingAttribute + "\", \"" + kSoftwareCompositing + "\");";
  const std::string remove =
      std::string("document.documentElement.removeAttribute(\"") + kCompositingAttribute + "\");";
  // The page as the shell marked it, then as the other rendering path marks it.
  EXPECT_EQ(run(surfaces), software ? flat : composited);
  EXPECT_EQ(run((software ? remove : set) + surfaces), software ? composited : flat);
  run((software ? set : remove) + "return '';");
}

TEST_F(RenderTest, preview_shows_true_colours_under_every_combination_of_effects) {
  const fs::path shots = fs::current_path() / "render-shots";
  fs::create_directories(shots);
  for (int combination = 0; combination < 8; ++combination) {
    const bool animation = combination & 1, shadows = combination & 2, glass = combination & 4;
    const std::string name = std::string("preview-anim-") + (animation ? "on" : "off") +
                             "-shadow-" + (shadows ? "on" : "off") + "-glass-" +
                             (glass ? "on" : "off");
    SCOPED_TRACE(name);
    ASSERT_TRUE(load_with_effects(animation, shadows, glass));
    run(R"(document.querySelector("#photo-grid .card .card__thumb").click(); return "";)");
    // The full image is in, and nothing of the preview moves any more.
    const std::string rect = R"(
        const img = document.getElementById("preview-img");
        const overlay = document.getElementById("preview-overlay");
        const still = [overlay, ...overlay.querySelectorAll("*")].every((node) =>
            node.getAnimations().every((animation) => animation.playState !== "running"));
        if (!still || document.querySelector("#preview-meta .preview__res") === null) return "";
        const box = img.getBoundingClientRect();
        const inset = Math.min(box.width, box.height) / 8;
        return [box.left + inset, box.top + inset, box.width - 2 * inset,
                box.height - 2 * inset].map(Math.round).join(" ");)";
    std::string where;
    // Four numbers, not "" (not yet still) nor a text saying why the script gave no answer.
    ASSERT_TRUE(pump_until([&] {
      where = poll(rect);
      return !where.empty() && where.find_first_not_of("0123456789 -") == std::string::npos;
    }));
    GdkPixbuf* shot = still_capture(where);
    ASSERT_NE(shot, nullptr) << where;
    gdk_pixbuf_save(shot, (shots / (name + ".png")).c_str(), "png", nullptr, nullptr);
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guint8* pixels = gdk_pixbuf_read_pixels(shot);
    std::array<double, 3> mean{};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) mean[c] += pixels[y * stride + x * channels + c];
      }
    }
    g_object_unref(shot);
    for (int c = 0; c < 3; ++c) {
      mean[c] /= static_cast<double>(width) * height;
      EXPECT_NEAR(mean[c], kTrueColour[c], 6.0) << "channel " << c << " at " << where;
    }
    std::printf("%s: mean colour %.0f/%.0f/%.0f\n", name.c_str(), mean[0], mean[1], mean[2]);
    run(R"(document.getElementById("preview-close").click(); return "";)");
  }
}

}  // namespace
}  // namespace vorn
