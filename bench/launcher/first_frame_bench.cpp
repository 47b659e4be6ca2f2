// The launcher's window from its creation to its first drawn frame (the skin
// composed with its controls, the companion with the labels and the news
// view) against a bare GTK window that draws the same picture, both on a
// private X server.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ratio.h"
#include "launcher/launcher_dlg.h"
#include "launcher/translucent.h"
#include "tests/support/xserver.h"

namespace {

// Times how long a window takes from construction until the X server has handled its first draw.
// Both benchmarks start their own clock, show the window through until_drawn, then destroy it and
// drain events before the next round. Each time goes to the benchmark library as manual time and
// also into this map under the function's name. main reads the map by those same names and prints
// the ratio of the medians.
std::map<std::string, std::vector<double>> seconds;

// Everything happens once, on the first call, and later calls return the kept answer. The server
// must be in use before GTK initialises, or GTK would connect to another display. gtk_init_check
// returns false on failure where gtk_init would exit.
bool display_ready() {
    static std::unique_ptr<vell_test::PrivateXServer> server;
    static bool ok = [] {
        std::string why;
        server = vell_test::PrivateXServer::start(&why);
        if (!server) return false;
        server->use();
        setenv("NO_AT_BRIDGE", "1", 1);
        int argc = 0;
        return static_cast<bool>(gtk_init_check(&argc, nullptr));
    }();
    return ok;
}

// Runs the main loop until the window has drawn once.
void until_drawn(GtkWidget* w) {
    bool drawn = false;
    // Connected after, so the flag is set once the window's own drawing is done. A draw handler
    // returning TRUE would stop the signal before it got here, and the loop below would never end.
    const gulong id = g_signal_connect_after(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
                                                 *static_cast<bool*>(p) = true;
                                                 return FALSE;
                                             }),
                                             &drawn);
    gtk_widget_show_all(w);
    while (!drawn) gtk_main_iteration_do(TRUE);
    // Waits until the X server has processed the requests sent so far; otherwise the clock could
    // stop with drawing still queued.
    gdk_display_sync(gdk_display_get_default());
    // The handler holds the address of a local, so it must be gone before this function returns.
    g_signal_handler_disconnect(w, id);
}

// Handles what is already pending without blocking, so events from the destroyed window do not
// fall into the next timed round.
void settle() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void BM_LauncherFirstFrame(benchmark::State& state) {
    if (!display_ready()) {
        state.SkipWithError("no X server");
        return;
    }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto dlg = std::make_unique<launcher::ClauncherDlg>();
        if (!dlg->OnInitDialog()) {
            state.SkipWithError("skin missing");
            return;
        }
        until_drawn(dlg->window());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Under UseManualTime only this value counts, so the teardown below stays out of the
        // result even though it is inside the loop.
        state.SetIterationTime(s);
        seconds[__func__].push_back(s);
        dlg.reset();
        settle();
    }
}

void BM_BareGtkFirstFrame(benchmark::State& state) {
    if (!display_ready()) {
        state.SkipWithError("no X server");
        return;
    }
    const std::string face = launcher::resource_dir() + "/159.png";
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Loading the picture falls inside the timed part.
        cairo_surface_t* picture = cairo_image_surface_create_from_png(face.c_str());
        GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
        // Stops GTK from painting its theme background, leaving the handler below to draw the
        // whole window.
        gtk_widget_set_app_paintable(w, TRUE);
        gtk_widget_set_size_request(w, cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture));
        g_signal_connect(w, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer p) -> gboolean {
                             // Black goes down first, so transparent parts of the picture show
                             // black.
                             cairo_set_source_rgb(cr, 0, 0, 0);
                             cairo_paint(cr);
                             cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(p), 0, 0);
                             cairo_paint(cr);
                             return FALSE;
                         }),
                         picture);
        until_drawn(w);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(s);
        seconds[__func__].push_back(s);
        gtk_widget_destroy(w);
        // The draw handler borrows the surface, so it is released only after the widget is
        // destroyed.
        cairo_surface_destroy(picture);
        settle();
    }
}

// Five iterations in each of three repetitions put 15 samples in the map for a full run.
BENCHMARK(BM_LauncherFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
BENCHMARK(BM_BareGtkFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

// Takes a copy because it sorts. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5,
// and an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The skin beside the program, else the sample's.
    if (!std::filesystem::exists(launcher::resource_dir() + "/159.png")) launcher::set_resource_dir(VELL_SKIN_DIR);
    bench_support::RunValues rv;
    return bench_support::run_main(argc, argv, rv, [] {
        const double ours = median(seconds["BM_LauncherFirstFrame"]);
        const double ref = median(seconds["BM_BareGtkFirstFrame"]);
        // A benchmark that was skipped or filtered out has a median of 0, so no ratio is printed
        // and nothing is divided by zero. Medians of 0.12 s and 0.04 s print 3.00x.
        if (ours > 0 && ref > 0)
            std::printf("\nstart to first frame, launcher vs bare GTK window with the same picture: %.2fx the time "
                        "(median ours %.1f ms, bare %.1f ms)\n",
                        ours / ref, ours * 1e3, ref * 1e3);
    });
}
