/*
 * Runs the desktop window on the thread that calls Run: a GTK main loop around one WebKit view
 * that shows the program's own pages. Other threads reach that loop through a shared state object,
 * which queues work for it and gives a fallback once the window has closed. Navigation to another
 * origin is handed to the system browser, and attachments go through a save dialog. When the
 * window is destroyed, the state is marked closed, waiting threads are released and the loop ends;
 * Run then joins the test script and calls shutdown.
 */
#include "app/window/gtk_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "logging/log.h"

namespace brl::app {

namespace {

// GLib's CRITICAL and ERROR lines go to the current host's log.
std::mutex hostLogWriterMu;  // guards hostLogWriter
std::function<void(std::string_view)> hostLogWriter;

// A negative field length marks a nul-terminated text, otherwise the length counts bytes. The
// callback runs with the mutex held, so it must not itself cause a CRITICAL or ERROR message
// through GLib: that would lock the same mutex again. Whatever its level, the entry then goes on
// to GLib's default writer.
GLogWriterOutput LogWriter(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR)) {
    std::string msg;
    for (gsize i = 0; i < n; ++i)
      if (g_strcmp0(fields[i].key, "MESSAGE") == 0 && fields[i].value)
        msg = fields[i].length < 0
                  ? std::string(static_cast<const char*>(fields[i].value))
                  : std::string(static_cast<const char*>(fields[i].value), static_cast<size_t>(fields[i].length));
    std::lock_guard lock(hostLogWriterMu);
    if (hostLogWriter) hostLogWriter(msg);
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

// GLib accepts a writer function once per process, so LogWriter is installed a single time and
// later calls just swap the callback behind it. The swap takes the mutex LogWriter holds during a
// call, so a callback is not replaced while it runs.
void InstallLogWriter(std::function<void(std::string_view)> hostLog) {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(LogWriter, nullptr, nullptr); });
  std::lock_guard lock(hostLogWriterMu);
  hostLogWriter = std::move(hostLog);
}

// "http://127.0.0.1:port" of an address; "" when it has none.
std::string OriginOf(const std::string& uri) {
  // Path, query and fragment are dropped. GLib reports port -1 when the address names none, so the
  // text then ends in ":-1" and differs from the same address with its default port written out.
  // An address without a host, such as a mailto link, gives "".
  GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!u) return "";
  std::string out;
  if (g_uri_get_scheme(u) && g_uri_get_host(u))
    out = std::string(g_uri_get_scheme(u)) + "://" + g_uri_get_host(u) + ":" + std::to_string(g_uri_get_port(u));
  g_uri_unref(u);
  return out;
}

// The state the GTK thread and the request threads share; it outlives Run
// (request threads may keep the window context), and everything asked of it
// after the window closed is answered at once.
struct Shared : std::enable_shared_from_this<Shared> {
  std::mutex mu;  // guards closed, the dialog fields and every waiter's result
  std::condition_variable cv;
  bool closed = false;
  // Null again once MarkClosed has run; read it under mu from the posted functions.
  GtkWindow* window = nullptr;
  // The folder chooser now open; one at a time.
  GtkFileChooserNative* dialog = nullptr;
  // "" when cancelled; an error when the chooser answered no folder it could name.
  std::optional<Result<std::string>> dialogAnswer;
  // True from the moment a request claims the chooser until that request has collected its answer,
  // which is longer than dialog is set.
  bool dialogBusy = false;

  // Runs fn on the GTK thread unless the window has closed.
  bool Post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu);
      if (closed) return false;
    }
    // Checked again when it runs: the window may have closed in between.
    auto* f = new std::function<void()>([self = shared_from_this(), fn = std::move(fn)] {
      {
        std::lock_guard lock(self->mu);
        if (self->closed) return;
      }
      // Called with mu released, because the function may lock it itself, as CloseWindow and the
      // answers given through Ask do.
      fn();
    });
    // On the thread that owns the default main context the function runs before this call returns;
    // from another thread, while the loop runs, it is queued. A caller must therefore not hold mu.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    // True means handed over, not done: the function is still skipped if the window closes first.
    // Whoever waits for its effect has to watch closed as well.
    return true;
  }

  // Runs an operation on the GTK thread that answers through done; waits for
  // the answer, or gives fallback when the window closes first.
  template <class T>
  T Ask(std::function<void(std::function<void(T)>)> op, T fallback) {
    // On the heap and shared, since an answer may arrive after the asker has left with the
    // fallback; a reference to the asker's stack would dangle by then.
    auto result = std::make_shared<std::optional<T>>();
    auto self = shared_from_this();
    bool posted = Post([self, op, result] {
      op([self, result](T v) {
        std::lock_guard lock(self->mu);
        *result = std::move(v);
        self->cv.notify_all();
      });
    });
    if (!posted) return fallback;
    std::unique_lock lock(mu);
    // Waiters share one condition variable, so each looks again at its own result after a wake-up.
    // An answer that has arrived wins over closed. Operations that answer later, such as Evaluate,
    // must not be asked for on the GTK thread: this wait would block the loop that delivers the
    // answer.
    cv.wait(lock, [&] { return result->has_value() || closed; });
    return result->has_value() ? std::move(**result) : fallback;
  }

  // On the GTK thread: an open folder chooser goes away as cancelled (its
  // modal grab would hold back the window's own close).
  void CancelDialog() {
    // The pointer is taken out under the lock, so a second call finds null and does not destroy
    // the chooser twice. The destroy call itself comes after the lock is released, so that a
    // handler it sets off can lock mu.
    GtkFileChooserNative* open = nullptr;
    {
      std::lock_guard lock(mu);
      if (dialogBusy && !dialogAnswer) dialogAnswer = std::string();
      open = dialog;
      dialog = nullptr;
      cv.notify_all();
    }
    if (open) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open));
  }
  // Closes the window as its close button does.
  void CloseWindow() {
    CancelDialog();
    GtkWindow* w = nullptr;
    {
      std::lock_guard lock(mu);
      w = window;
    }
    // This asks for the close and GTK carries it out from the loop; the destroy handler then calls
    // MarkClosed. After that window is null, so a repeated signal or Close does nothing here.
    if (w) gtk_window_close(w);
  }

  // On the GTK thread when the window is destroyed: an open folder chooser
  // goes with it and is answered as cancelled.
  void MarkClosed() {
    // Runs from the destroy handler and once more after the loop; the second pass finds no chooser
    // and no window left. Setting closed and waking the waiters under one lock means that a thread
    // about to wait cannot miss the change.
    GtkFileChooserNative* open = nullptr;
    {
      std::lock_guard lock(mu);
      closed = true;
      if (dialogBusy && !dialogAnswer) dialogAnswer = std::string();
      open = dialog;
      dialog = nullptr;
      window = nullptr;
      cv.notify_all();
    }
    if (open) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open));
  }
};

Status LaunchDefault(const std::string& url) {
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
    std::string msg = err ? err->message : "cannot open " + url;
    if (err) g_error_free(err);
    return Fail("failed to open " + url + ": " + msg);
  }
  return Ok();
}

class GtkContext : public server::WindowContext {
 public:
  explicit GtkContext(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  // On the GTK thread, so that the browser starts with its default signal mask.
  Status OpenURL(const std::string& url) override {
    return s_->Ask<Status>([url](std::function<void(Status)> done) { done(LaunchDefault(url)); },
                           Fail("the window has closed"));
  }

  Result<std::string> FolderDialog(const std::string& title) override {
    Shared& s = *s_;
    {
      std::lock_guard lock(s.mu);
      // Both tests and the claim happen under one lock, so of two requests arriving together one
      // gets the chooser and the other the error.
      if (s.closed) return Fail("the window has closed");
      if (s.dialogBusy) return Fail("another folder dialog is already open");  // one at a time
      s.dialogBusy = true;
      s.dialogAnswer.reset();
    }
    auto shared = s_;
    bool posted = s.Post([shared, title] {
      Shared& s = *shared;
      GtkWindow* parent = nullptr;
      {
        std::lock_guard lock(s.mu);
        parent = s.window;
      }
      GtkFileChooserNative* d = gtk_file_chooser_native_new(
          title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
      // The signal handler gets its own heap-held reference, which keeps the shared state alive as
      // long as the handler is connected; the closure's notifier deletes it.
      auto* holder = new std::shared_ptr<Shared>(shared);
      g_signal_connect_data(
          d, "response", G_CALLBACK(+[](GtkNativeDialog* dlg, gint response, gpointer p) {
            Shared& s = **static_cast<std::shared_ptr<Shared>*>(p);
            Result<std::string> answer = std::string();
            if (response == GTK_RESPONSE_ACCEPT) {
              // The chooser returns null for a folder without a local path, such as some network
              // places. That becomes an error, because the empty text already stands for
              // cancelled.
              if (gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg))) {
                answer = std::string(f);
                g_free(f);
              } else {
                answer = Fail("the chosen folder has no path on this computer");
              }
            }
            {
              std::lock_guard lock(s.mu);
              // The first answer stays: CancelDialog or MarkClosed may have recorded a
              // cancellation before this response came.
              if (!s.dialogAnswer) s.dialogAnswer = std::move(answer);
              if (s.dialog == GTK_FILE_CHOOSER_NATIVE(dlg)) s.dialog = nullptr;
              s.cv.notify_all();
            }
            g_object_unref(dlg);
          }),
          holder, [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); }, GConnectFlags(0));
      {
        std::lock_guard lock(s.mu);
        s.dialog = d;
      }
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    });
    std::unique_lock lock(s.mu);
    if (posted) s.cv.wait(lock, [&] { return s.dialogAnswer.has_value() || s.closed; });
    // Three outcomes: the request never reached the loop, which is an error; an answer was
    // recorded; or the window closed without one, which reads as cancelled. The fields are reset
    // under the same lock, so the next request starts from an empty state.
    Result<std::string> answer = !posted          ? Result<std::string>(Fail("the window has closed"))
                                 : s.dialogAnswer ? std::move(*s.dialogAnswer)
                                                  : Result<std::string>(std::string());
    s.dialogBusy = false;
    s.dialogAnswer.reset();
    return answer;
  }

 private:
  std::shared_ptr<Shared> s_;
};

class GtkHost;

class GtkDriver : public WindowDriver {
 public:
  GtkDriver(std::shared_ptr<Shared> s, WebKitWebView* view) : s_(std::move(s)), view_(view) {}

  Result<std::string> Evaluate(const std::string& body) override {
    using R = Result<std::string>;
    WebKitWebView* view = view_;
    return s_->Ask<R>(
        [view, body](std::function<void(R)> done) {
          // The C interface carries a single pointer, so the callback moves to the heap; the
          // completion function takes it into a unique_ptr, which frees it on the error path too.
          auto* cb = new std::function<void(R)>(std::move(done));
          // The text is run as the body of a function, so a script has to use return to give a
          // value. The result comes back as JSON: "return 1 + 1" gives "2", and a body without a
          // return gives undefined, which becomes "null".
          webkit_web_view_call_async_javascript_function(
              view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
              [](GObject* obj, GAsyncResult* res, gpointer p) {
                std::unique_ptr<std::function<void(R)>> cb(static_cast<std::function<void(R)>*>(p));
                GError* err = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(obj), res, &err);
                if (!v) {
                  std::string msg = err ? err->message : "script failed";
                  if (err) g_error_free(err);
                  (*cb)(Fail(msg));
                  return;
                }
                std::string out = "null";
                if (!jsc_value_is_undefined(v)) {
                  if (gchar* j = jsc_value_to_json(v, 0)) {
                    out = j;
                    g_free(j);
                  }
                }
                g_object_unref(v);
                (*cb)(out);
              },
              cb);
        },
        Fail("the window has closed"));
  }

  Status Snapshot(const std::string& path) override {
    WebKitWebView* view = view_;
    return s_->Ask<Status>(
        [view, path](std::function<void(Status)> done) {
          // Carries the path and the callback to the completion function. The answer is given
          // after the PNG has been written, so on success the caller can open the file straight
          // away.
          struct Job {
            std::string path;
            std::function<void(Status)> done;
          };
          webkit_web_view_get_snapshot(
              view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
              [](GObject* obj, GAsyncResult* res, gpointer p) {
                std::unique_ptr<Job> job(static_cast<Job*>(p));
                GError* err = nullptr;
                cairo_surface_t* surf = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, &err);
                if (!surf) {
                  std::string msg = err ? err->message : "no snapshot";
                  if (err) g_error_free(err);
                  job->done(Fail(msg));
                  return;
                }
                cairo_status_t st = cairo_surface_write_to_png(surf, job->path.c_str());
                cairo_surface_destroy(surf);
                job->done(st == CAIRO_STATUS_SUCCESS ? Status(Ok()) : Status(Fail(cairo_status_to_string(st))));
              },
              new Job{path, std::move(done)});
        },
        Fail("the window has closed"));
  }

  std::string CurrentURI() override {
    WebKitWebView* view = view_;
    return s_->Ask<std::string>(
        [view](std::function<void(std::string)> done) {
          // The view has no address until a load has begun, and null cannot go into a std::string.
          const char* u = webkit_web_view_get_uri(view);
          done(u ? u : "");
        },
        "");
  }

  bool FolderDialogOpen() override {
    return s_->Ask<bool>(
        [](std::function<void(bool)> done) {
          bool found = false;
          GList* all = gtk_window_list_toplevels();
          // The native chooser is not a widget itself; inside this process it appears as a
          // GtkFileChooserDialog among the top-level windows. One shown by the desktop portal
          // belongs to another process and is not found.
          for (GList* l = all; l && !found; l = l->next)
            found = GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data));
          g_list_free(all);
          done(found);
        },
        false);
  }

  bool AnswerFolderDialog(const std::string& folder) override {
    return s_->Ask<bool>(
        [folder](std::function<void(bool)> done) {
          // True says that a visible chooser was found and its answer set going. With a folder the
          // acceptance follows later from the timer, so the waiting FolderDialog may still be
          // blocked when this returns.
          bool found = false;
          GList* all = gtk_window_list_toplevels();
          for (GList* l = all; l; l = l->next) {
            if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
            found = true;
            if (folder.empty()) {
              gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
            } else {
              // The chooser loads a folder in the background: accept once it shows it.
              GtkWidget* dlg = GTK_WIDGET(l->data);
              gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), folder.c_str());
              struct Pending {
                GtkWidget* dlg;
                std::string folder;
                int tries;
              };
              g_timeout_add(
                  50,
                  [](gpointer p) -> gboolean {
                    auto* w = static_cast<Pending*>(p);
                    gchar* cur = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->dlg));
                    bool there = cur && w->folder == cur;
                    g_free(cur);
                    // Checks every 50 ms, at most 100 times, so after about five seconds it
                    // accepts whatever the chooser then shows. The comparison is textual: a folder
                    // given with a trailing slash does not match and uses up the tries.
                    if (!there && --w->tries > 0) return G_SOURCE_CONTINUE;
                    gtk_dialog_response(GTK_DIALOG(w->dlg), GTK_RESPONSE_ACCEPT);
                    delete w;
                    return G_SOURCE_REMOVE;
                  },
                  new Pending{dlg, folder, 100});
            }
            break;
          }
          g_list_free(all);
          done(found);
        },
        false);
  }

  void Close() override {
    auto s = s_;
    s_->Post([s] { s->CloseWindow(); });
  }

 private:
  std::shared_ptr<Shared> s_;
  WebKitWebView* view_;
};

// Asks where to save a download, under the name the answer suggests.
gboolean DecideDestination(WebKitDownload* download, const gchar* suggested, gpointer win) {
  GtkFileChooserNative* d =
      gtk_file_chooser_native_new("Save", GTK_WINDOW(win), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  // The chooser asks before an existing file is replaced, which is why the download below may
  // overwrite without asking again.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), suggested ? suggested : "download");
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
    gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d));
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(d);
  // TRUE tells WebKit that the destination has been dealt with here, whether it was set or the
  // download cancelled.
  return TRUE;
}

bool IsAttachment(WebKitURIResponse* resp) {
  SoupMessageHeaders* h = webkit_uri_response_get_http_headers(resp);
  if (!h) return false;
  const char* cd = soup_message_headers_get_one(h, "Content-Disposition");
  // Compares the first ten characters without regard to case, so "Attachment; filename=a.zip"
  // counts and "inline" does not.
  return cd && g_ascii_strncasecmp(cd, "attachment", 10) == 0;
}

// A web view on web. Apart so that its frame names what WebKit allocates
// while it constructs one and never frees (a cycle of its own, in frames that
// Debian's libraries leave without names): scripts/lsan.supp names it.
WebKitWebView* NewWebView(WebKitWebContext* web) { return WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web)); }

class GtkHost : public WindowHost {
 public:
  explicit GtkHost(WindowTestScript script) : script_(std::move(script)) {}
  bool HasWindow() const override { return true; }

  Status Run(const WindowOptions& opt, WindowCallback startup, WindowCallback shutdown) override {
    // This thread takes the stop signals (every other thread keeps them
    // blocked), so what it starts begins with the default mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    if (!gtk_init_check(nullptr, nullptr)) {
      pthread_sigmask(SIG_BLOCK, &stops, nullptr);
      return Fail("failed to start the desktop window: cannot open the display");
    }
    InstallLogWriter(opt.hostLog);

    auto shared = std::make_shared<Shared>();
    origin_ = OriginOf(opt.startURL);
    auto ctx = std::make_shared<GtkContext>(shared);

    // Ephemeral: cookies and page storage live in memory and end with this window, so the mark has
    // to be set anew on each Run.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    view_ = NewWebView(web);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Set without the lock, which holds because no other thread has been given the shared state
    // yet.
    shared->window = GTK_WINDOW(window);
    gtk_window_set_title(GTK_WINDOW(window), opt.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), opt.width, opt.height);
    // GdkRGBA takes each channel from 0 to 1: a red of 51 becomes 0.2. The alpha is passed
    // undivided and so has to be on that scale already.
    GdkRGBA bg{opt.red / 255.0, opt.green / 255.0, opt.blue / 255.0, opt.alpha};
    webkit_web_view_set_background_color(view_, &bg);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));

    g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(web, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer win) {
                       g_signal_connect(d, "decide-destination", G_CALLBACK(DecideDestination), win);
                     }),
                     window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                       static_cast<Shared*>(p)->MarkClosed();
                       gtk_main_quit();
                     }),
                     shared.get());
    // GLib calls this from the main loop and not inside the signal handler, so it may lock and
    // call GTK. Continuing keeps the source for a further signal and leaves it in place for
    // g_source_remove below.
    auto closeOnSignal = +[](gpointer p) -> gboolean {
      static_cast<Shared*>(p)->CloseWindow();
      return G_SOURCE_CONTINUE;
    };
    guint sigint = g_unix_signal_add(SIGINT, closeOnSignal, shared.get());
    guint sigterm = g_unix_signal_add(SIGTERM, closeOnSignal, shared.get());

    // Stored before the first page is asked for, because the cookie callback and OnLoadChanged
    // read these fields.
    shared_ = shared;
    opt_ = opt;
    gtk_widget_show_all(window);
    logging::L().Info("desktop window opened");
    if (startup) startup(ctx);

    loadFirstPage(data);

    gtk_main();

    // Has to come before the join: a script blocked in Ask is released by closed, and its later
    // calls return their fallbacks, so the thread can finish. Calls made on the context during
    // shutdown are likewise told that the window has closed.
    shared->MarkClosed();
    if (scriptThread_.joinable()) scriptThread_.join();
    g_source_remove(sigint);
    g_source_remove(sigterm);
    if (shutdown) shutdown(ctx);
    // Dialogs and callbacks still queued find the window closed.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(web);
    g_object_unref(data);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    view_ = nullptr;
    return Ok();
  }

 private:
  // The first page, asked for once the mark is in the view's cookies.
  void loadFirstPage(WebKitWebsiteDataManager* data) {
    if (!opt_.markCookieName.empty()) {
      // A lifetime of -1 makes it a session cookie. Its domain is fixed, so the start address must
      // use the same host for the mark to be sent; cookies do not depend on the port. Page scripts
      // cannot read it, and requests from other sites do not carry it.
      SoupCookie* c = soup_cookie_new(opt_.markCookieName.c_str(), opt_.markCookieValue.c_str(), "127.0.0.1", "/", -1);
      soup_cookie_set_http_only(c, TRUE);
      soup_cookie_set_same_site_policy(c, SOUP_SAME_SITE_POLICY_STRICT);
      webkit_cookie_manager_add_cookie(
          webkit_website_data_manager_get_cookie_manager(data), c, nullptr,
          [](GObject* cm, GAsyncResult* res, gpointer p) {
            auto* self = static_cast<GtkHost*>(p);
            GError* err = nullptr;
            if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(cm), res, &err)) {
              logging::L().Error("failed to set the window cookie", {{"err", err ? err->message : "unknown"}});
              if (err) g_error_free(err);
            }
            // Loading waits for this callback because the first request could otherwise leave
            // without the mark. If setting the cookie failed, the page is loaded all the same,
            // after the log line.
            webkit_web_view_load_uri(self->view_, self->opt_.startURL.c_str());
          },
          this);
      soup_cookie_free(c);
    } else {
      webkit_web_view_load_uri(view_, opt_.startURL.c_str());
    }
  }

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer p) {
    auto* self = static_cast<GtkHost*>(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* a =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
      std::string u = uri ? uri : "";
      // Comes before the origin test, since "about:blank" has no host and would otherwise be sent
      // to the system browser.
      if (u.starts_with("about:")) return FALSE;
      // Scheme, host and port must all match: with the window on port 8080, a page on port 9090 of
      // the same computer counts as foreign. Returning TRUE means the decision was made here,
      // FALSE leaves it to WebKit's default.
      if (OriginOf(u) != self->origin_) {
        // Only the window's own pages carry its mark; anything else goes to the system browser.
        webkit_policy_decision_ignore(decision);
        if (auto st = LaunchDefault(u); !st)
          logging::L().Error("failed to open in the system browser", {{"err", st.error()}});
        return TRUE;
      }
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // One of the window's own pages that asks for a new window opens in the existing view
        // instead, as there is no second window.
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_uri(view, u.c_str());
        return TRUE;
      }
      return FALSE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // Attachments and types the view cannot show become downloads, which leads through the
      // download-started handler to DecideDestination.
      if (IsAttachment(webkit_response_policy_decision_get_response(r)) ||
          !webkit_response_policy_decision_is_mime_type_supported(r)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
    auto* self = static_cast<GtkHost*>(p);
    // Every finished page load arrives here, but the thread stays joinable from its start until
    // Run joins it, so the script runs once. Closing after the script ends the main loop.
    if (ev != WEBKIT_LOAD_FINISHED || !self->script_ || self->scriptThread_.joinable()) return;
    auto driver = std::make_shared<GtkDriver>(self->shared_, self->view_);
    self->scriptThread_ = std::thread([script = self->script_, opt = self->opt_, driver] {
      script(opt, *driver);
      driver->Close();
    });
  }

  WindowTestScript script_;
  // Must be joined before the host is destroyed, since destroying a joinable std::thread ends the
  // program.
  std::thread scriptThread_;
  std::shared_ptr<Shared> shared_;
  WindowOptions opt_;
  std::string origin_;
  // Not an owning pointer: the window holds the view, and Run clears this at its end.
  WebKitWebView* view_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowHost> NewGtkHost(WindowTestScript script) { return std::make_unique<GtkHost>(std::move(script)); }

// Here, beside the window, so that a program that never opens one links no window library.
std::unique_ptr<WindowHost> ChooseWindowHost(const config::Installation& in) {
  // Headless wins even where a display exists.
  if (!in.Headless && in.HasDisplay) return NewGtkHost();
  return NewHeadlessHost();
}

}  // namespace brl::app
