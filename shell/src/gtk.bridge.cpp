// The page bridge: a script injected into the application's own pages defines window.__TALVO__;
// its calls arrive here as script messages, are checked and answered exactly once, on the main
// thread, through the message's reply. Events reach the pages by running a script in each of them.
#include <glib/gstdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include <talvo/args.h>
#include <talvo_platform/paths.h>

#include "desktop_files.h"
#include "gtk.app.h"
#include "single_instance.h"

namespace talvo_shell::gtk {

namespace {

// Log target under which the bridge records refused commands, ignored or oversized messages, and
// the restart notice.
constexpr const char* kTarget = "talvo_shell::bridge";
// A view counts as showing the application's own page only when its current address begins with
// this prefix. Both receive_message and deliver_event rely on that check.
constexpr const char* kPagePrefix = "talvo://localhost/";
// A larger message is refused before it is parsed: parsing it would hold up the main thread.
constexpr size_t kMaxMessageBytes = 8 * 1024 * 1024;

// Placeholders @TOKEN@, @LABEL@ and @SOFTWARE@ are replaced per window. The token proves a message came from
// this script: pages of other origins never get the script, so they cannot forge it.
constexpr const char* kBridgeScript = R"JS((function () {
  if (location.protocol !== "talvo:" || location.host !== "localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.talvo;
  if (!handler) return;
  const token = "@TOKEN@";
  const listeners = new Map();
  // Events for a name whose first listen() still waits for its answer: the shell hands over the
  // events it kept for the name right after that answer, before the callback is in place.
  const early = new Map();
  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ token, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("Arguments of " + command + " are not JSON: " + e);
    }
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  async function listen(event, callback) {
    if (!listeners.has(event) && !early.has(event)) early.set(event, []);
    let id;
    try {
      id = await invoke("plugin:event|listen", { event });
    } catch (e) {
      if (!listeners.has(event)) early.delete(event);
      throw e;
    }
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    const kept = early.get(event);
    early.delete(event);
    if (kept) for (const payload of kept) deliver(event, payload);
    return () => {
      const set = listeners.get(event);
      if (!set || !set.delete(id)) return;
      invoke("plugin:event|unlisten", { event, id }).catch(() => {});
    };
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload: payload === undefined ? null : payload }).then(() => {});
  }
  function deliver(event, payload) {
    if (early.has(event)) return void early.get(event).push(payload);
    const set = listeners.get(event);
    if (!set) return;
    for (const [id, callback] of Array.from(set)) {
      try { callback({ event, id, payload }); } catch (e) { console.error("[bridge] listener of " + event + " failed:", e); }
    }
  }
  Object.defineProperty(window, "__TALVO__", {
    value: Object.freeze({ windowLabel: "@LABEL@", softwareRendering: @SOFTWARE@, invoke, listen, emit }), writable: false, configurable: false,
  });
  Object.defineProperty(window, "__TALVO_INTERNAL__", {
    value: Object.freeze({ deliver }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// Replaces occurrences from left to right, resuming the search after the inserted text, so a
// replacement that contains `from` is not replaced again. For example, "@A@" → "x@A@" in "@A@@A@"
// finds matches at 0 and then at 4, and gives "x@A@x@A@".
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A null view, or one with no address yet, counts as not showing the own page, so messages and
// events for it are refused.
bool shows_own_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  return uri && g_str_has_prefix(uri, kPagePrefix);
}

// One call's answer: given at most once, from any thread; a call dropped without an answer is
// answered with an error, so no page promise stays pending forever.
class Reply {
 public:
  // Takes its own reference on the reply and on the script context, so both outlive the signal
  // that delivered the message. The send lambda in answer() releases them.
  Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::string command)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        command_(std::move(command)) {}
  // When an answer was already given, this fallback does nothing. Otherwise the page's promise
  // rejects with this text, which covers a message whose handling returned early or threw before
  // any command took its Responder.
  ~Reply() { answer(talvo::err("Command " + command_ + " produced no answer")); }

  // The exchange lets only the first answer through, even when two threads answer at once. Later
  // calls return without touching the held references.
  void answer(talvo::Result<talvo::Json> result) {
    if (answered_.exchange(true)) return;
    // The page script parses this text: it resolves with `value` when `ok` is true, else it
    // rejects with `error`.
    talvo::Json message = result.ok() ? talvo::Json{{"ok", true}, {"value", result.value()}}
                                      : talvo::Json{{"ok", false}, {"error", result.error()}};
    // Dumped compactly, with invalid UTF-8 replaced instead of throwing, so a bad string inside a
    // result still produces an answer.
    std::string text = message.dump(-1, ' ', false, talvo::Json::error_handler_t::replace);
    // The raw pointers are copied into the lambda so it can still run after this Reply is
    // destroyed, as happens when it is queued to the main thread.
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    auto send = [reply, context, text] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      // These two unrefs balance the refs taken in the constructor. Since answered_ lets send be
      // built at most once, each reference is released once.
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // The reply is always returned on the main thread: directly when already there, else queued
    // through post_to_main.
    if (on_main_thread()) send();
    else post_to_main(send);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string command_;
  // Set by the first answer. It blocks a second reply and the destructor's fallback error.
  std::atomic<bool> answered_{false};
};

// ---- arguments ------------------------------------------------------------------------------------

// The shell's own commands word their argument faults as the back end's do, with shorter causes
// for a wrong type; an optional text of another type reads as absent.
struct Call {
  // The full name as the page sent it, e.g. "plugin:window|show". The shell's commands take the
  // part after '|' as their action.
  std::string command;
  talvo::Json args;
  // The label comes from the Handler fixed when the bridge was installed, not from the message, so
  // a page cannot claim another window's label here.
  std::string window_label;

  // A new reader is built for each lookup. It words missing-key and invalid-key errors with the
  // command's name.
  talvo::ArgReader reader() const { return talvo::ArgReader(args, command); }
  talvo::Error invalid(const std::string& key, const std::string& cause) const { return reader().invalid(key, cause); }
  talvo::Result<std::string> text(const std::string& key) const {
    const talvo::Json* found = reader().find(key);
    // A missing key gets the reader's own wording. A present key that is not a string gets the
    // shorter "expected a string".
    if (!found) return reader().missing(key);
    if (!found->is_string()) return invalid(key, "expected a string");
    return found->get<std::string>();
  }
  std::optional<std::string> optional_text(const std::string& key) const {
    const talvo::Json* found = reader().find(key);
    // Absent and wrongly typed are treated alike. For example, {"label": 3} makes target_window
    // fall back to the calling window.
    if (!found || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  }
};

using Responder = std::function<void(talvo::Result<talvo::Json>)>;
using PluginCommand = std::function<void(AppImpl& app, const Call& call, const Responder& respond)>;

// An absent monitor becomes JSON null. A present one is sent with a null name, its position, its
// size and its scale factor.
talvo::Json monitor_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", nullptr},
          {"position", {{"x", monitor->x}, {"y", monitor->y}}},
          {"size", {{"width", monitor->width}, {"height", monitor->height}}},
          {"scaleFactor", monitor->scale_factor}};
}

// Without a "label" text argument, the command acts on the window whose page sent it.
talvo::Result<std::shared_ptr<Window>> target_window(AppImpl& app, const Call& call) {
  std::string label = call.optional_text("label").value_or(call.window_label);
  auto window = app.get_window(label);
  if (!window) return talvo::err("Window " + label + " not found");
  return window;
}

// A successful status answers JSON null, so the page's promise resolves with null.
void answer_status(const Responder& respond, talvo::Status status) {
  if (status.ok()) respond(talvo::Json(nullptr));
  else respond(std::move(status).take_error());
}

// ---- the shell's commands -------------------------------------------------------------------------

void window_command(AppImpl& app, const Call& call, const Responder& respond) {
  auto window = target_window(app, call);
  if (!window.ok()) return respond(std::move(window).take_error());
  // Takes the text after the first '|', e.g. "set_position" from "plugin:window|set_position". The
  // table routes only the five window actions here.
  const std::string action = call.command.substr(call.command.find('|') + 1);
  if (action == "show") return answer_status(respond, (*window)->show());
  if (action == "hide") return answer_status(respond, (*window)->hide());
  if (action == "set_position") {
    auto x = call.args.find("x"), y = call.args.find("y");
    // Each coordinate must be present and a JSON number, or the call is refused with an
    // invalid-argument error naming that key.
    if (x == call.args.end() || !x->is_number()) return respond(call.invalid("x", "expected a number"));
    if (y == call.args.end() || !y->is_number()) return respond(call.invalid("y", "expected a number"));
    return answer_status(respond, (*window)->set_position({x->get<std::int32_t>(), y->get<std::int32_t>()}));
  }
  // After show, hide and set_position, only the two monitor queries remain, so every action other
  // than "primary_monitor" reads the current monitor.
  auto monitor = action == "primary_monitor" ? (*window)->primary_monitor() : (*window)->current_monitor();
  if (!monitor.ok()) return respond(std::move(monitor).take_error());
  respond(monitor_json(*monitor));
}

void dialog_command(AppImpl& app, const Call& call, const Responder& respond) {
  auto message = call.text("message");
  if (!message.ok()) return respond(std::move(message).take_error());
  const std::string action = call.command.substr(call.command.find('|') + 1);
  // A "kind" given as text wins. Without one, "message" uses info, while ask and confirm get an
  // empty kind, which falls through to the question type below.
  std::string kind = call.optional_text("kind").value_or(action == "message" ? "info" : "");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                        : kind == "info"  ? GTK_MESSAGE_INFO
                                          : GTK_MESSAGE_QUESTION;
  // "ask" gets Yes/No buttons, "confirm" gets OK/Cancel, and "message" gets a single OK.
  GtkButtonsType buttons = action == "ask" ? GTK_BUTTONS_YES_NO
                           : action == "confirm" ? GTK_BUTTONS_OK_CANCEL
                                                 : GTK_BUTTONS_OK;
  // The dialog is parented to the calling window only while that window still has a widget and is
  // visible; otherwise it opens without a parent.
  GtkWindow* parent = nullptr;
  if (auto window = std::static_pointer_cast<WindowImpl>(app.get_window(call.window_label));
      window && window->widget() && gtk_widget_get_visible(window->widget()))
    parent = GTK_WINDOW(window->widget());
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, buttons, "%s",
                                             message->c_str());
  // Without a "title" text argument, the title is the product name from the application's config.
  gtk_window_set_title(GTK_WINDOW(dialog), call.optional_text("title").value_or(app.context().config.product_name).c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Heap-allocated because the answer arrives after this function returns. The destroy notify
  // passed below frees it when the connection goes away with the dialog.
  auto* pending = new std::pair<Responder, std::string>(respond, action);
  // The dialog is not run modally: the command returns at once, and the page's promise is settled
  // later from this response handler.
  g_signal_connect_data(dialog, "response", G_CALLBACK((+[](GtkDialog* d, gint response, gpointer data) {
                          guard_entry("the dialog's answer", [&] {
                            auto* p = static_cast<std::pair<Responder, std::string>*>(data);
                            // "message" answers null. ask and confirm answer true only for Yes or
                            // OK, so Cancel, No or closing the dialog answers false.
                            if (p->second == "message") p->first(talvo::Json(nullptr));
                            else p->first(talvo::Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
                          });
                          // The dialog is destroyed after its first response. That also ends the
                          // signal connection and frees the pending pair.
                          gtk_widget_destroy(GTK_WIDGET(d));
                        })),
                        pending, [](gpointer data, GClosure*) { delete static_cast<std::pair<Responder, std::string>*>(data); },
                        GConnectFlags(0));
  // Only shown here; the answer comes through the "response" handler connected above.
  gtk_widget_show(dialog);
}

void shortcut_command(AppImpl& app, const Call& call, const Responder& respond) {
  auto text = call.text("shortcut");
  if (!text.ok()) return respond(std::move(text).take_error());
  auto shortcut = parse_shortcut_text(*text);
  // A text that parse_shortcut_text cannot read is refused before any registration call is made.
  if (!shortcut) return respond(call.invalid("shortcut", "not a key combination: " + *text));
  const std::string action = call.command.substr(call.command.find('|') + 1);
  auto& shortcuts = app.global_shortcuts();
  // is_registered and unregister act on the parsed combination. The only other action routed here
  // is register, handled below.
  if (action == "is_registered") return respond(talvo::Json(shortcuts.is_registered(*shortcut)));
  if (action == "unregister") return answer_status(respond, shortcuts.unregister_shortcut(*shortcut));
  // A page's shortcut reaches the pages as the event "global-shortcut".
  std::string name = *text;
  answer_status(respond, shortcuts.register_shortcut(*shortcut, [name](const std::shared_ptr<AppHandle>& handle,
                                                                       const Shortcut&, ShortcutState state) {
    // Every press and every release of the registered combination becomes its own event, with
    // state "Pressed" or "Released".
    handle->emit("global-shortcut",
                 {{"shortcut", name}, {"state", state == ShortcutState::Pressed ? "Pressed" : "Released"}});
  }));
}

static_assert(kMaxReadBytes <= kMaxMessageBytes, "a read answers no more than a page may send");

// Both file commands are confined to a scope built from the user's Desktop folder and home
// directory. The scope is built anew on each call.
void fs_command(AppImpl&, const Call& call, const Responder& respond) {
  auto path = call.text("path");
  if (!path.ok()) return respond(std::move(path).take_error());
  auto desktop = talvo_platform::user_desktop_dir();
  if (!desktop) return respond(talvo::err("Could not find the Desktop folder"));
  // HOME from the environment is preferred; g_get_home_dir is the fallback when HOME is unset.
  const char* home = g_getenv("HOME");
  auto scope = desktop_scope(*desktop, home ? home : g_get_home_dir());
  if (!scope.ok()) return respond(std::move(scope).take_error());
  // Only read_text_file reads. The other command routed here is write_text_file, which also
  // requires a "contents" text.
  if (call.command == "plugin:fs|read_text_file") {
    auto text = read_text_in_scope(*scope, *path);
    if (!text.ok()) return respond(std::move(text).take_error());
    return respond(talvo::Json(std::move(*text)));
  }
  auto contents = call.text("contents");
  if (!contents.ok()) return respond(std::move(contents).take_error());
  answer_status(respond, write_text_in_scope(*scope, *path, *contents));
}

void restart(AppImpl& app, const Call&, const Responder& respond) {
  // Copied so argv can point at mutable characters in strings that stay alive until execv.
  std::vector<std::string> arguments = app.command_line();
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  // execv expects the argument list to end with a null pointer.
  argv.push_back(nullptr);
  app.log(LogLevel::Info, kTarget, "Restarting");
  // The new process must find the instance socket free.
  app.release_single_instance();
  // Replaces this process with its own binary, reached through /proc/self/exe, and the saved
  // command line. On success execv never returns, so the page gets no answer.
  execv("/proc/self/exe", argv.data());
  // Reached only when execv failed; errno still holds its cause.
  respond(talvo::err(std::string("Failed to restart: ") + g_strerror(errno)));
}

// Maps each shell command name to the plugin it requires (empty for core commands) and its
// handler.
const std::map<std::string, std::pair<std::optional<Plugin>, PluginCommand>, std::less<>>& plugin_commands() {
  // Built once, on first use, by this lambda. C++ runs a function-local static's initializer once,
  // even with concurrent callers.
  static const std::map<std::string, std::pair<std::optional<Plugin>, PluginCommand>, std::less<>> commands = [] {
    std::map<std::string, std::pair<std::optional<Plugin>, PluginCommand>, std::less<>> table;
    // An empty Plugin marks a core command, which is available regardless of which plugins are
    // enabled.
    auto core = std::optional<Plugin>();
    table["plugin:event|listen"] = {core, [](AppImpl& app, const Call& call, const Responder& respond) {
      auto event = call.text("event");
      if (!event.ok()) return respond(std::move(event).take_error());
      // The id is answered before page_listens hands over the kept events. The page script buffers
      // events for a name whose listen() is still waiting, then delivers them right after
      // installing the callback.
      respond(talvo::Json(app.next_listener_id()));
      app.page_listens(call.window_label, *event);  // what came before follows the answer
    }};
    // Checks only that the event is a text and answers null. The page script has already dropped
    // its callback before sending this.
    table["plugin:event|unlisten"] = {core, [](AppImpl&, const Call& call, const Responder& respond) {
      auto event = call.text("event");
      if (!event.ok()) return respond(std::move(event).take_error());
      respond(talvo::Json(nullptr));
    }};
    table["plugin:event|emit"] = {core, [](AppImpl& app, const Call& call, const Responder& respond) {
      auto event = call.text("event");
      if (!event.ok()) return respond(std::move(event).take_error());
      // A missing payload is emitted as JSON null.
      app.emit(*event, call.args.value("payload", talvo::Json(nullptr)));
      respond(talvo::Json(nullptr));
    }};
    for (const char* name : {"show", "hide", "set_position", "current_monitor", "primary_monitor"})
      table[std::string("plugin:window|") + name] = {core, &window_command};
    table["plugin:app|version"] = {core, [](AppImpl& app, const Call&, const Responder& respond) {
      respond(talvo::Json(app.context().config.version));
    }};
    // Needs the Process plugin. Without it, dispatch answers "not found", just as for an unknown
    // command.
    table["plugin:process|restart"] = {Plugin::Process, &restart};
    table["plugin:clipboard-manager|write_text"] = {Plugin::Clipboard, [](AppImpl& app, const Call& call,
                                                                        const Responder& respond) {
      auto text = call.text("text");
      if (!text.ok()) return respond(std::move(text).take_error());
      answer_status(respond, app.clipboard().write_text(*text));
    }};
    table["plugin:clipboard-manager|read_text"] = {Plugin::Clipboard, [](AppImpl& app, const Call&,
                                                                       const Responder& respond) {
      // Per the clipboard's contract, this answers an error at once after the display is lost.
      auto text = app.clipboard().read_text();
      if (!text.ok()) return respond(std::move(text).take_error());
      respond(talvo::Json(*text));
    }};
    table["plugin:opener|open_url"] = {Plugin::Opener, [](AppImpl& app, const Call& call, const Responder& respond) {
      auto url = call.text("url");
      if (!url.ok()) return respond(std::move(url).take_error());
      answer_status(respond, open_with_system(app.context().config, *url));
    }};
    table["plugin:opener|reveal_item_in_dir"] = {Plugin::Opener, [](AppImpl&, const Call& call,
                                                                   const Responder& respond) {
      auto path = call.text("path");
      if (!path.ok()) return respond(std::move(path).take_error());
      std::error_code error;
      // Refused when the path does not exist or its existence cannot be checked. The error_code
      // overload keeps exists from throwing.
      if (!std::filesystem::exists(*path, error)) return respond(talvo::err("No such file: " + *path));
      // Opens the containing folder rather than the item: "/home/u/notes.txt" opens "/home/u". A
      // relative path makes g_filename_to_uri return null, which is answered as "not a local
      // path".
      gchar* uri = g_filename_to_uri(std::filesystem::path(*path).parent_path().c_str(), nullptr, nullptr);
      GError* gerror = nullptr;
      bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &gerror);
      g_free(uri);
      if (opened) return respond(talvo::Json(nullptr));
      std::string text = gerror ? gerror->message : "not a local path";
      if (gerror) g_error_free(gerror);
      respond(talvo::err("Failed to reveal " + *path + ": " + text));
    }};
    for (const char* name : {"ask", "confirm", "message"})
      table[std::string("plugin:dialog|") + name] = {Plugin::Dialog, &dialog_command};
    for (const char* name : {"register", "unregister", "is_registered"})
      table[std::string("plugin:global-shortcut|") + name] = {Plugin::GlobalShortcut, &shortcut_command};
    for (const char* name : {"read_text_file", "write_text_file"})
      table[std::string("plugin:fs|") + name] = {Plugin::FileSystem, &fs_command};
    // With the Updater plugin enabled, these names exist so that a page calling them gets a clear
    // error instead of "not found".
    for (const char* name : {"check", "download", "install", "download_and_install"})
      table[std::string("plugin:updater|") + name] = {Plugin::Updater, [](AppImpl&, const Call&, const Responder& respond) {
        respond(talvo::err("Updates are not supported on this platform"));
      }};
    return table;
  }();
  return commands;
}

// ---- one message from a page ------------------------------------------------------------------------

struct Handler {
  // The application that the command table and the invoke handler act on.
  AppImpl* app;
  // Fixed when the bridge is installed; every message arriving through this handler is attributed
  // to this window.
  std::string label;
};

void dispatch(AppImpl& app, Call call, const Responder& respond) {
  // Names starting with "plugin:" are the shell's own commands. Any other name goes to the
  // application's invoke handler below.
  if (call.command.starts_with("plugin:")) {
    // The config's allow list is checked first, so a refused command is logged and never looked up
    // in the table.
    if (!is_command_allowed(app.context().config, call.command)) {
      app.log(LogLevel::Warn, kTarget, "Refused " + call.command + " from window " + call.window_label);
      return respond(talvo::err("Command " + call.command + " not allowed"));
    }
    const auto& commands = plugin_commands();
    auto found = commands.find(call.command);
    // A known command whose plugin is not enabled answers the same "not found" as a name the table
    // lacks.
    if (found == commands.end() || (found->second.first && !app.has_plugin(*found->second.first)))
      return respond(talvo::err("Command " + call.command + " not found"));
    auto ran = guard_entry_status("the command " + call.command, [&] { found->second.second(app, call, respond); });
    // When the command had already answered before failing, this second respond is dropped by
    // Reply's answered_ flag.
    if (!ran.ok()) respond(talvo::err("Command " + call.command + " failed: " + ran.error()));
    return;
  }
  const auto& handler = app.invoke_handler();
  // The arguments move into the request; call.args is not read again after this.
  InvokeRequest request{call.command, std::move(call.args), call.window_label};
  bool handled = false;
  auto ran = guard_entry_status("the command " + request.command,
                         [&] { handled = handler && handler(app.shared_from_this(), request, respond); });
  if (!ran.ok()) return respond(talvo::err("Command " + request.command + " failed: " + ran.error()));
  // No handler installed, or a handler that declined, ends as "not found".
  if (!handled) respond(talvo::err("Command " + request.command + " not found"));
}

void receive_message(JSCValue* value, WebKitScriptMessageReply* reply, Handler* handler);

// A message whose handling failed before a command took it is answered by its Reply's destructor.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  // Returning TRUE marks the message as handled. Its reply is given through a Reply, either now or
  // later.
  guard_entry("the page bridge", [&] { receive_message(value, reply, static_cast<Handler*>(data)); });
  return TRUE;
}

void receive_message(JSCValue* value, WebKitScriptMessageReply* reply, Handler* handler) {
  AppImpl& app = *handler->app;
  // Looked up by label on every message, so a message from a window that has since gone finds
  // nothing and is refused below.
  auto window = std::static_pointer_cast<WindowImpl>(app.get_window(handler->label));
  // A non-string value yields no text. It then parses as invalid JSON, reads as an empty command
  // and token, and so ends refused.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const size_t size = text ? std::strlen(text) : 0;
  // Checked on the raw length before any parsing. With the 8 MiB limit, for example, a
  // 9,000,000-byte text is refused here.
  if (size > kMaxMessageBytes) {
    g_free(text);
    app.log(LogLevel::Warn, kTarget, "Refused a message of " + std::to_string(size) + " bytes from window " + handler->label);
    // Answered at once, so this temporary Reply's destructor finds it answered and adds nothing.
    Reply(reply, jsc_value_get_context(value), "").answer(
        talvo::err("Message too large: " + std::to_string(size) + " bytes (at most " + std::to_string(kMaxMessageBytes) + ")"));
    return;
  }
  // Parsed with exceptions off: malformed text yields a discarded value instead of throwing, and
  // text_member then reads empty strings from it.
  talvo::Json message = talvo::Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  auto text_member = [&message](const char* key) -> std::string {
    auto found = message.is_object() ? message.find(key) : message.end();
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  std::string command = text_member("command");
  // Created before the checks, so every path below answers through it. Sharing it lets a command
  // answer after this function returns; if the last copy drops unanswered, the page's promise is
  // rejected.
  auto answer = std::make_shared<Reply>(reply, jsc_value_get_context(value), command);

  // Only the application's own pages, through the injected script, reach the commands.
  if (!window || !shows_own_page(window->view()) || text_member("token") != app.bridge_token()) {
    // Covers a gone window, a page of another address, and a missing or wrong token alike.
    app.log(LogLevel::Warn, kTarget, "Ignored a message that did not come from the application's pages");
    answer->answer(talvo::err("Not allowed"));
    return;
  }
  // Missing or non-object args become an empty object, so every command can look keys up without
  // checking the type first.
  talvo::Json args = message.value("args", talvo::Json::object());
  if (!args.is_object()) args = talvo::Json::object();
  dispatch(app, Call{command, std::move(args), handler->label},
           [answer](talvo::Result<talvo::Json> result) { answer->answer(std::move(result)); });
}

}  // namespace

void install_bridge(AppImpl& app, WebKitUserContentManager* manager, const std::string& window_label) {
  // The token, window label and rendering flag are substituted into the script text for each
  // window. The token is the value receive_message compares against.
  std::string source = replace_all(replace_all(kBridgeScript, "@TOKEN@", app.bridge_token()), "@LABEL@", window_label);
  source = replace_all(source, "@SOFTWARE@", app.software_rendering() ? "true" : "false");
  // The script is injected only into top frames whose address matches this pattern. The script
  // also checks the protocol and host itself before defining anything.
  const gchar* allow[] = {"talvo://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // This local reference is released; the manager keeps the script after add_script.
  webkit_user_script_unref(script);
  // Registered with no world name, so the handler serves the page's default script world, where
  // the injected script posts its messages.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "talvo", nullptr);
  // Owned by the signal connection: the destroy notify deletes it when that connection goes away
  // with the manager.
  auto* handler = new Handler{&app, window_label};
  g_signal_connect_data(manager, "script-message-with-reply-received::talvo", G_CALLBACK(&on_message), handler,
                        [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); }, GConnectFlags(0));
}

void deliver_event(AppImpl&, WebKitWebView* view, const std::string& event, const talvo::Json& payload) {
  if (!shows_own_page(view)) return;  // never hand events to a page of another origin
  // JSON encoding turns the event name and payload into script literals. Invalid UTF-8 is replaced
  // rather than throwing.
  auto json = [](const talvo::Json& value) { return value.dump(-1, ' ', false, talvo::Json::error_handler_t::replace); };
  // The guard makes the script do nothing on a page where the bridge script did not define
  // __TALVO_INTERNAL__.
  std::string script = "window.__TALVO_INTERNAL__ && window.__TALVO_INTERNAL__.deliver(" + json(event) + ", " +
                       json(payload) + ");";
  // Runs without a cancellable or a callback, so the script's result or failure is never reported
  // back.
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace talvo_shell::gtk
