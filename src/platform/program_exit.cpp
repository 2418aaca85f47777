#include "platform/program_exit.h"

#include <gio/gio.h>

#include "platform/c_argv.h"

namespace vorn {

namespace {

struct ExitWait {
  GSubprocess* process;
  bool finished = false;
  bool exited = false;  // false: still running when the wait was cancelled
};

void on_wait_finished(GObject*, GAsyncResult* result, gpointer data) {
  auto& wait = *static_cast<ExitWait*>(data);
  g_autoptr(GError) error = nullptr;
  wait.exited = g_subprocess_wait_finish(wait.process, result, &error) != FALSE;
  wait.finished = true;
}

gboolean on_wait_over(gpointer cancellable) {
  g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
  return G_SOURCE_REMOVE;
}

// Pushes a fresh main context as the thread's default for the waiting, so the wait neither
// needs nor disturbs any loop the thread may belong to.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~PrivateContext() {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

}  // namespace

Result<void> run_awaiting_exit(const std::vector<std::string>& argv,
                               std::chrono::milliseconds wait) {
  std::vector<char*> args = c_argv(argv);
  g_autoptr(GError) error = nullptr;
  // GSubprocess reaps the child itself, also after the last reference here is gone.
  g_autoptr(GSubprocess) process = g_subprocess_newv(args.data(), G_SUBPROCESS_FLAGS_NONE, &error);
  if (process == nullptr) return make_error(error->message);

  PrivateContext context;
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  ExitWait state{process};
  g_subprocess_wait_async(process, cancellable, on_wait_finished, &state);
  g_autoptr(GSource) timer = g_timeout_source_new(static_cast<guint>(wait.count()));
  g_source_set_callback(timer, on_wait_over, cancellable, nullptr);
  g_source_attach(timer, context.get());
  // A cancelled wait still finishes (with an error), so this loop always ends.
  while (!state.finished) g_main_context_iteration(context.get(), TRUE);
  g_source_destroy(timer);

  if (!state.exited) return {};
  const std::string& program = argv.front();
  if (g_subprocess_get_if_signaled(process)) {
    return make_error(program + " was killed by signal " +
                      std::to_string(g_subprocess_get_term_sig(process)));
  }
  const int status = g_subprocess_get_exit_status(process);
  if (status != 0) return make_error(program + " exited with status " + std::to_string(status));
  return {};
}

}  // namespace vorn
