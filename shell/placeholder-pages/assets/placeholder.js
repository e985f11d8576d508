// Stand-in pages until the front end's build exists: they show the version and the hotkey and list
// every back-end event, which exercises the shell's bridge end to end.
const bridge = window.__TALVO__;
const EVENTS = [
  "hotkey-recording-started", "hotkey-processing", "hotkey-complete", "hotkey-error",
  "auto-paste-blocked", "deep-link-email-confirmed", "model:download-progress",
];

function showMain() {
  bridge.invoke("plugin:app|version").then((v) => { document.getElementById("version").textContent = v; });
  bridge.invoke("get_hotkey").then(
    (h) => { document.getElementById("hotkey").textContent = h; },
    (e) => { document.getElementById("hotkey").textContent = String(e); });
  const list = document.getElementById("events");
  for (const name of EVENTS) {
    bridge.listen(name, (e) => {
      const item = document.createElement("li");
      item.textContent = e.event + " " + JSON.stringify(e.payload);
      list.appendChild(item);
    });
  }
}

function showOverlay() {
  const status = document.getElementById("status");
  const states = {
    "hotkey-recording-started": "recording", "hotkey-processing": "processing",
    "hotkey-complete": "done", "hotkey-error": "error",
  };
  for (const [name, text] of Object.entries(states)) {
    bridge.listen(name, () => {
      status.textContent = text;
      if (text === "done" || text === "error") {
        setTimeout(() => bridge.invoke("plugin:window|hide"), 1500);
      }
    });
  }
}

if (bridge) {
  if (bridge.windowLabel === "overlay") showOverlay();
  else showMain();
}
