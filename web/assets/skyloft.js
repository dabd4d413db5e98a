// The console's only script: every page of it, chosen by <body data-page>.
// Plain browser JavaScript, no libraries; the CSP allows no inline script or
// style, so the pages show and hide their parts with the hidden attribute.
"use strict";

(function () {
  // ---- talking to the server ------------------------------------------------

  let csrf = "";

  class ApiError extends Error {
    constructor(status, message, field, retryAfter) {
      super(message);
      this.status = status;
      this.field = field;
      this.retryAfter = retryAfter;
    }
  }

  // One request to the console's JSON API. Every state-changing request
  // carries the session's CSRF token. A lost session sends the browser to
  // the sign-in page (except for the sign-in itself).
  async function call(method, path, body) {
    const opts = { method, headers: {}, credentials: "same-origin", cache: "no-store" };
    if (method !== "GET") opts.headers["X-CSRF-Token"] = csrf;
    if (body !== undefined) {
      opts.headers["Content-Type"] = "application/json";
      opts.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, opts);
    } catch (e) {
      throw new ApiError(0, "The NAS does not answer. Check the network connection and try again.");
    }
    let data = null;
    try {
      data = await res.json();
    } catch (e) {
      data = null;
    }
    if (res.status === 401 && path !== "api/session") {
      toSignIn();
      throw new ApiError(401, "Your session has ended. Sign in again.");
    }
    if (!res.ok) {
      const message = data && typeof data.error === "string" ? data.error : "The NAS refused this (" + res.status + ").";
      throw new ApiError(res.status, message, data ? data.field : undefined, res.headers.get("Retry-After"));
    }
    return data || {};
  }

  function toSignIn() {
    if (document.body.dataset.page !== "signin") window.location.replace("signin.html");
  }

  // ---- small DOM helpers ----------------------------------------------------

  const $ = (id) => document.getElementById(id);
  function show(id, on) {
    $(id).hidden = !on;
  }
  function setText(id, text) {
    $(id).textContent = text;
  }
  // el("li", {class: "x"}, child, "text", ...)
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v === false || v === null || v === undefined) continue;
      if (k === "text") node.textContent = v;
      else if (v === true) node.setAttribute(k, "");
      else node.setAttribute(k, v);
    }
    for (const c of children) node.append(c);
    return node;
  }

  // A message at the top of the page; good news goes away by itself.
  let noticeTimer = 0;
  function notice(text, kind) {
    const n = $("notice");
    if (!n) return;
    clearTimeout(noticeTimer);
    n.textContent = text;
    n.className = "message " + (kind || "");
    n.hidden = !text;
    if (kind === "ok") noticeTimer = setTimeout(() => (n.hidden = true), 10000);
  }

  // Runs `fn` now and every `ms` while the tab is visible; a hidden tab asks
  // the NAS nothing.
  function repeat(fn, ms) {
    let timer = 0;
    let busy = false;
    async function run() {
      clearTimeout(timer);
      timer = 0;
      if (busy || document.hidden) return;
      busy = true;
      try {
        await fn();
      } catch (e) {
        // each page shows its own failures
      }
      busy = false;
      if (!document.hidden && !timer) timer = setTimeout(run, ms);
    }
    document.addEventListener("visibilitychange", () => {
      if (document.hidden) {
        clearTimeout(timer);
        timer = 0;
      } else if (!timer) {
        run();
      }
    });
    run();
    return run;
  }

  // ---- words for numbers and times -----------------------------------------

  function bytes(n) {
    n = Number(n) || 0;
    const units = ["bytes", "KiB", "MiB", "GiB", "TiB"];
    let i = 0;
    while (Math.abs(n) >= 1024 && i < units.length - 1) {
      n /= 1024;
      i++;
    }
    if (i === 0) return n + (n === 1 ? " byte" : " bytes");
    return (n >= 100 ? n.toFixed(0) : n.toFixed(1)) + " " + units[i];
  }

  function speed(n) {
    return Number(n) > 0 ? bytes(n) + "/s" : "—";
  }

  function count(n, one, many) {
    n = Number(n) || 0;
    return n === 0 ? "nothing" : n + " " + (n === 1 ? one : many);
  }

  // "YYYY-MM-DDTHH:MM:SSZ" as the reader's local date and time.
  function when(iso) {
    if (!iso) return "";
    const t = new Date(iso);
    if (isNaN(t)) return iso;
    const today = new Date();
    const time = t.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
    if (t.toDateString() === today.toDateString()) return "today " + time;
    return t.toLocaleDateString([], { year: "numeric", month: "short", day: "numeric" }) + " " + time;
  }

  // ---- the frame every signed-in page shares ---------------------------------

  const PAGES = [
    ["sync", "./", "My sync"],
    ["settings", "settings.html", "Settings"],
    ["admin", "admin.html", "Admin"],
  ];

  function buildTop(me) {
    const page = document.body.dataset.page;
    const nav = el("nav", { "aria-label": "Pages" });
    for (const [name, href, label] of PAGES) {
      if (name === "admin" && !me.admin) continue;
      nav.append(el("a", { href, id: "nav-" + name, "aria-current": name === page ? "page" : null, text: label }));
    }
    const out = el("button", { type: "button", id: "sign-out", class: "link", text: "Sign out" });
    out.addEventListener("click", signOut);
    const who = el("div", { class: "who" }, el("span", { id: "who-name", text: me.user }), out);
    const brand = el("a", { class: "brand", href: "./" }, el("img", { src: "icon.svg", alt: "" }), "skyloft");
    $("top").replaceChildren(brand, nav, who);
  }

  async function signOut() {
    try {
      await call("DELETE", "api/session");
    } catch (e) {
      // signed out either way
    }
    window.location.replace("signin.html");
  }

  // ---- Sign in ---------------------------------------------------------------

  function initSignIn() {
    // Already signed in: straight to the user's page.
    fetch("api/me", { credentials: "same-origin", cache: "no-store" })
      .then((r) => {
        if (r.ok) window.location.replace("./");
      })
      .catch(() => {});
    const form = $("signin-form");
    $("user").focus();
    form.addEventListener("submit", async (ev) => {
      ev.preventDefault();
      const user = $("user").value.trim();
      const password = $("password").value;
      const error = $("signin-error");
      if (!user || !password) {
        error.textContent = "Enter your user name and your password.";
        error.hidden = false;
        return;
      }
      $("signin-button").disabled = true;
      try {
        await call("POST", "api/session", { user, password });
        window.location.replace("./");
      } catch (e) {
        $("password").value = "";
        error.textContent = signInFailure(e);
        error.hidden = false;
        $("signin-button").disabled = false;
        $("password").focus();
      }
    });
  }

  function signInFailure(e) {
    if (e.status === 401 || e.status === 403) return "The user name or the password is wrong.";
    if (e.status === 429) {
      const s = Number(e.retryAfter) || 60;
      return "Too many attempts. Wait " + s + " seconds, then try again.";
    }
    return e.message;
  }

  // ---- My sync ---------------------------------------------------------------

  // The daemon's states, in words a NAS user reads at a glance, with the
  // colour of the dot and what (if anything) to do.
  const STATES = {
    Idle: ["Up to date", "ok", "Everything is synced."],
    Upload: ["Uploading", "busy", ""],
    Download: ["Downloading", "busy", ""],
    Update: ["Updating files", "busy", ""],
    Verify: ["Checking files", "busy", ""],
    Init: ["Starting", "busy", "The sync is getting ready."],
    RemoteNoSpace: ["Dropbox is full", "bad",
      "Uploads wait until there is room: delete files in Dropbox or get more space there. Downloads go on."],
    LocalNoSpec: ["The NAS is full", "bad",
      "Downloads wait until there is room: free some space on the NAS. Uploads go on."],
    NoFolder: ["Sync folder missing", "bad",
      "The sync folder is not there (a disk not mounted, or the folder moved). Nothing is synced until it is back, or choose another folder in Settings."],
    RemoteIndex: ["Reading your Dropbox", "busy", "Looking at what is in your Dropbox."],
    LocalIndex: ["Reading the sync folder", "busy", "Looking at what is in the folder on the NAS."],
    Check: ["Comparing", "busy", "Comparing the NAS with your Dropbox."],
    CreateFolder: ["Creating folders", "busy", ""],
    DeleteFile: ["Deleting files", "busy", ""],
    DeleteFolder: ["Deleting folders", "busy", ""],
    None: ["Unknown", "warn", ""],
  };

  // What to do about an item that keeps failing, by the kind of its error.
  function advice(type) {
    switch (type) {
      case "login":
        return "Dropbox no longer accepts this NAS's sign-in: disconnect, then connect Dropbox again.";
      case "collision":
        return "Dropbox treats these two names as one (they differ only in letter case or accents), so one was renamed. Rename it as you like.";
      case "skipped":
        return "Links, pipes, sockets and devices are never synced. Move it out of the sync folder, or put a normal file or folder in its place.";
      case "read":
        return "The NAS could not read it. Check that you may read it (its permissions) and that the disk is fine.";
      case "index":
        return "The sync's own records were damaged and are being rebuilt from both sides. Nothing needs doing; no file is lost.";
      default:
        return "It is tried again by itself. If it keeps failing, check the name (Dropbox refuses some names) and that you may read and change it.";
    }
  }

  let me = null;

  async function initSync() {
    showReturnFromDropbox();
    renderAccount();
    $("connect").addEventListener("click", connect);
    $("code-form").addEventListener("submit", useCode);
    $("disconnect").addEventListener("click", () => {
      show("disconnect-confirm", true);
      $("disconnect-no").focus();
    });
    $("disconnect-no").addEventListener("click", () => show("disconnect-confirm", false));
    $("disconnect-yes").addEventListener("click", disconnect);
    $("pause").addEventListener("click", togglePause);
    $("rescan").addEventListener("click", rescan);
    showSyncFolder();
    repeat(refreshStatus, 2000);
  }

  // Where to put the files: the folder the settings name.
  async function showSyncFolder() {
    try {
      const r = await call("GET", "api/settings");
      const root = (r.settings || r).local_root;
      setText("sync-folder", root || "");
      show("folder-line", !!root);
    } catch (e) {
      show("folder-line", false);
    }
  }

  // The OAuth callback sends the browser back here saying how it went.
  function showReturnFromDropbox() {
    const q = new URLSearchParams(window.location.search);
    const result = q.get("connect");
    if (!result) return;
    if (result === "ok") notice("Dropbox is connected. The sync starts in a moment.", "ok");
    else notice("Dropbox was not connected: " + (q.get("why") || "the answer from Dropbox was not accepted") + ". Try again.", "error");
    window.history.replaceState(null, "", window.location.pathname);
  }

  function renderAccount() {
    show("not-enabled", !me.enabled);
    show("enabled-note", !!me.enabled);
    show("connect-box", !me.connected);
    show("code-box", !!me.paste_code);
    show("account-box", !!me.connected);
    const a = me.account;
    show("account-unknown", me.connected && !a);
    show("quota-box", !!a);
    setText("account-name", a ? a.name || "" : "");
    setText("account-email", a ? a.email || "" : "");
    if (a) {
      const used = Number(a.normal) || 0;
      const total = Number(a.quota) || 0;
      const bar = $("quota-bar");
      bar.max = Math.max(total, 1);
      bar.value = Math.min(used, bar.max);
      bar.classList.toggle("full", total > 0 && used >= total * 0.95);
      setText("quota-text", bytes(used) + " of " + bytes(total) + " used");
    }
  }

  async function connect() {
    $("connect").disabled = true;
    try {
      const r = await call("POST", "api/connect");
      if (!r.paste_code) {
        window.location.assign(r.url);
        return;
      }
      // The service shows a code instead of coming back: it opens beside
      // this page, where the code is pasted.
      window.open(r.url, "_blank", "noopener");
      $("code-box").open = true;
      $("code").focus();
      $("connect").disabled = false;
    } catch (e) {
      notice("Could not start connecting: " + e.message, "error");
      $("connect").disabled = false;
    }
  }

  async function useCode(ev) {
    ev.preventDefault();
    const code = $("code").value.trim();
    if (!code) {
      notice("Paste the code that Dropbox showed you.", "error");
      return;
    }
    $("code-button").disabled = true;
    try {
      await call("POST", "api/connect/code", { code });
      $("code").value = "";
      await reloadMe();
      notice("Dropbox is connected. The sync starts in a moment.", "ok");
    } catch (e) {
      notice("Dropbox was not connected: " + e.message, "error");
    }
    $("code-button").disabled = false;
  }

  async function disconnect() {
    $("disconnect-yes").disabled = true;
    try {
      await call("POST", "api/disconnect");
      show("disconnect-confirm", false);
      await reloadMe();
      notice("Dropbox is disconnected. Your files are still on the NAS and in Dropbox.", "ok");
    } catch (e) {
      notice("Could not disconnect: " + e.message, "error");
    }
    $("disconnect-yes").disabled = false;
  }

  async function reloadMe(status = true) {
    try {
      me = await call("GET", "api/me");
    } catch (e) {
      return;
    }
    csrf = me.csrf || csrf;
    renderAccount();
    if (status) refreshStatus();
  }

  let lastStatus = "";
  let lastRunning = null;
  let paused = false;
  let activityAge = 0;

  async function refreshStatus() {
    let s;
    try {
      s = await call("GET", "api/status");
    } catch (e) {
      renderState("Status unknown", "warn", e.message);
      return;
    }
    // A daemon that started or stopped meanwhile (the administrator, a
    // login elsewhere): what the page says about the account may have moved too.
    if (lastRunning !== null && lastRunning !== !!s.running) reloadMe(false);
    lastRunning = !!s.running;
    renderStatus(s);
    // The log changes with the state: read it again when the state moved,
    // and now and then anyway.
    const text = JSON.stringify(s);
    if (text !== lastStatus || ++activityAge >= 15) {
      lastStatus = text;
      activityAge = 0;
      refreshActivity();
    }
  }

  function renderState(words, tone, hint) {
    setText("state", words);
    $("state-dot").className = "dot " + tone;
    setText("state-hint", hint || "");
  }

  function notRunningHint() {
    if (!me.enabled) return "It runs once the administrator has enabled sync for you.";
    if (!me.connected) return "Connect Dropbox above to start syncing.";
    return "The administrator starts it (Admin page, “Start all”), or it starts by itself when the NAS starts.";
  }

  function renderStatus(s) {
    const running = !!s.running;
    paused = !!s.paused;
    $("pause").disabled = !running;
    $("rescan").disabled = !running || paused;
    setText("pause", paused ? "Resume" : "Pause");
    show("numbers", running);
    if (!running) {
      renderState("Not running", "warn", "The sync is not running. " + notRunningHint());
      show("item-box", false);
      renderErrors([]);
      return;
    }
    const [words, tone, hint] = STATES[s.state] || [s.state || "Unknown", "warn", ""];
    const errors = Array.isArray(s.errors) ? s.errors : [];
    if (paused) renderState("Paused", "warn", "Nothing is sent or received until you press “Resume”.");
    else if (errors.length && s.state === "Idle")
      renderState(words, "warn", "Everything else is synced; " +
        (errors.length === 1 ? "one item needs" : errors.length + " items need") + " your attention, below.");
    else renderState(words, tone, hint);
    renderItem(s);
    const p = s.pending || {};
    const sp = s.speed || {};
    setText("speed-up", speed(sp.upload));
    setText("speed-down", speed(sp.download));
    setText("pending-up", count(p.upload, "item", "items"));
    setText("pending-down", count(p.download, "item", "items"));
    setText("pending-delete", count(p.delete, "item", "items"));
    setText("synced-at", s.synced_at ? when(s.synced_at) : "not yet");
    renderErrors(errors);
  }

  function renderItem(s) {
    const pr = s.progress || {};
    const total = Number(pr.total) || 0;
    const done = Number(pr.done) || 0;
    show("item-box", !!s.item);
    if (!s.item) return;
    setText("item", s.item);
    const bar = $("item-bar");
    if (total > 0) {
      bar.max = total;
      bar.value = Math.min(done, total);
    } else {
      bar.removeAttribute("value"); // a moving bar: how much is not known
    }
    const transfer = s.state === "Upload" || s.state === "Download";
    setText("item-progress", total > 0 ? (transfer ? bytes(done) + " of " + bytes(total) : done + " of " + total) : "");
  }

  function renderErrors(list) {
    show("errors-box", list.length > 0);
    $("errors").replaceChildren(
      ...list.map((e) =>
        el("li", {},
          el("div", { class: "path", text: e.info || e.id || "" }),
          el("div", { class: "what", text: e.msg || "" }),
          el("div", { class: "todo", text: advice(e.type) }))));
  }

  async function togglePause() {
    $("pause").disabled = true;
    try {
      await call("POST", paused ? "api/actions/resume" : "api/actions/pause");
    } catch (e) {
      notice("Could not " + (paused ? "resume" : "pause") + ": " + e.message, "error");
    }
    await refreshStatus();
  }

  async function rescan() {
    $("rescan").disabled = true;
    try {
      await call("POST", "api/actions/rescan");
      notice("Looking for changes on both sides now.", "ok");
    } catch (e) {
      notice("Could not start a sync: " + e.message, "error");
    }
    await refreshStatus();
  }

  async function refreshActivity() {
    let r;
    try {
      r = await call("GET", "api/activity");
    } catch (e) {
      return;
    }
    const lines = Array.isArray(r) ? r : r.lines || [];
    show("activity-empty", lines.length === 0);
    $("activity").replaceChildren(...lines.map(activityLine));
  }

  // "YYYY-MM-DDTHH:MM:SSZ text": the time in the reader's zone.
  function activityLine(line) {
    const m = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*)$/.exec(line);
    if (!m) return el("li", {}, el("span", { text: line }));
    return el("li", {}, el("time", { datetime: m[1], text: when(m[1]) }), el("span", { text: m[2] }));
  }

  // ---- Settings --------------------------------------------------------------

  // Extensions offered as check boxes; any others already set are added.
  const COMMON_EXTENSIONS = ["tmp", "temp", "part", "crdownload", "bak", "swp"];
  const MIB = 1048576;

  let settings = null;   // as the server gave them; unknown members go back unchanged
  let excluded = null;   // filter_path as a Set, changed by the tree

  async function initSettings() {
    let r;
    try {
      r = await call("GET", "api/settings");
    } catch (e) {
      notice("Could not read your settings: " + e.message, "error");
      return;
    }
    settings = r.settings || r;
    fillSettings(settings, r.roots || []);
    if (!me.connected) {
      notice("Connect Dropbox on “My sync” first: the settings can be saved once an account is connected.", "warn");
      $("save").disabled = true;
    }
    excluded = new Set(settings.filter_path || []);
    for (const id of ["upload", "download"]) $(id).addEventListener("change", linkDeletions);
    $("settings-form").addEventListener("submit", saveSettings);
    await loadFolders("/", $("folder-tree"));
  }

  // The sync folder is a place the server offers (home, writable shares)
  // and a folder below it.
  function fillSettings(s, roots) {
    const current = s.local_root || "";
    const within = (root) => current === root || current.startsWith(root.replace(/\/$/, "") + "/");
    const best = roots.filter(within).sort((a, b) => b.length - a.length)[0];
    const places = best || !current ? roots : [current].concat(roots);
    const chosen = best || current;
    $("local_root").replaceChildren(
      ...places.map((r) => el("option", { value: r, selected: r === chosen, text: r })));
    $("local_folder").value = best ? current.slice(best.length).replace(/^\/+/, "") : "";
    for (const id of ["upload", "download", "delete_remote", "delete_local"]) $(id).checked = !!s[id];
    $("upload_limit").value = Number(s.upload_limit) || 0;
    $("download_limit").value = Number(s.download_limit) || 0;
    const size = Number(s.size_limit) || 0;
    $("size_limit").value = size ? +(size / MIB).toFixed(2) : 0;
    $("size_limit").dataset.shown = $("size_limit").value;
    const given = s.filter_extname || [];
    const offered = COMMON_EXTENSIONS.concat(given.filter((x) => !COMMON_EXTENSIONS.includes(x)));
    $("filter_extname").replaceChildren(
      ...offered.map((x) =>
        el("div", { class: "check" },
          el("input", { type: "checkbox", id: "ext-" + x, value: x, checked: given.includes(x) }),
          el("label", { for: "ext-" + x, text: "." + x }))));
    $("user_def_extname").value = (s.user_def_extname || []).join(", ");
    linkDeletions();
  }

  // A deletion can only be carried in a direction that is carried at all.
  function linkDeletions() {
    $("delete_remote").disabled = !$("upload").checked;
    $("delete_local").disabled = !$("download").checked;
  }

  function extensions(text) {
    const list = text.split(/[,\s]+/).map((x) => x.trim().replace(/^\*?\./, "")).filter(Boolean);
    return [...new Set(list)];
  }

  // A field's whole number, or an error shown at that field (null).
  function wholeNumber(id, what) {
    const raw = $(id).value.trim();
    if (!/^\d+$/.test(raw)) {
      fieldError(id, what + " must be a whole number, 0 or more.");
      return null;
    }
    return Number(raw);
  }

  function sizeLimit() {
    const input = $("size_limit");
    if (input.value === input.dataset.shown) return Number(settings.size_limit) || 0;
    const mib = Number(input.value.trim());
    if (input.value.trim() === "" || !isFinite(mib) || mib < 0) {
      fieldError("size_limit", "The largest file must be a number of MiB, 0 or more.");
      return null;
    }
    return Math.round(mib * MIB);
  }

  function localRoot() {
    const place = $("local_root").value.replace(/\/+$/, "");
    const folder = $("local_folder").value.trim().replace(/^\/+|\/+$/g, "");
    return folder ? place + "/" + folder : place || "/";
  }

  function clearFieldErrors() {
    for (const p of document.querySelectorAll(".field-error")) p.hidden = true;
    for (const i of document.querySelectorAll("[aria-invalid]")) i.removeAttribute("aria-invalid");
  }

  function fieldError(field, text) {
    const p = $("err-" + field);
    if (!p) return false;
    p.textContent = text;
    p.hidden = false;
    const input = $(field);
    if (input && input.tagName !== "DIV" && input.tagName !== "UL") {
      input.setAttribute("aria-invalid", "true");
      input.setAttribute("aria-describedby", "err-" + field);
    }
    p.scrollIntoView({ block: "center" });
    return true;
  }

  function collectSettings() {
    const upload_limit = wholeNumber("upload_limit", "The upload limit");
    const download_limit = wholeNumber("download_limit", "The download limit");
    const size_limit = sizeLimit();
    if (upload_limit === null || download_limit === null || size_limit === null) return null;
    const ticked = [...$("filter_extname").querySelectorAll("input:checked")].map((i) => i.value);
    return Object.assign({}, settings, {
      local_root: localRoot(),
      size_limit,
      upload_limit,
      download_limit,
      upload: $("upload").checked,
      download: $("download").checked,
      delete_remote: $("upload").checked && $("delete_remote").checked,
      delete_local: $("download").checked && $("delete_local").checked,
      filter_extname: ticked,
      user_def_extname: extensions($("user_def_extname").value),
      filter_path: [...excluded].sort(),
    });
  }

  async function saveSettings(ev) {
    ev.preventDefault();
    clearFieldErrors();
    notice("");
    setText("save-status", "");
    const s = collectSettings();
    if (!s) return;
    $("save").disabled = true;
    try {
      await call("PUT", "api/settings", s);
      settings = s;
      $("size_limit").dataset.shown = $("size_limit").value;
      setText("save-status", "Saved. The sync uses the new settings right away.");
    } catch (e) {
      if (!(e.field && fieldError(e.field, e.message))) notice("Not saved: " + e.message, "error");
      else setText("save-status", "Not saved: see the field marked above.");
    }
    $("save").disabled = false;
  }

  // Folder paths are matched without regard to letter case, like the sync does.
  function isExcluded(path) {
    const p = path.toLowerCase();
    for (const e of excluded) {
      const x = e.toLowerCase();
      if (p === x || p.startsWith(x.endsWith("/") ? x : x + "/")) return true;
    }
    return false;
  }

  async function loadFolders(path, list) {
    let r;
    try {
      r = await call("GET", "api/folders?path=" + encodeURIComponent(path));
    } catch (e) {
      const why = e.status === 409 ? "The folders are listed while your sync runs." : "Could not read the folders: " + e.message;
      list.replaceChildren(el("li", { class: "hint", text: why }));
      return;
    }
    const folders = Array.isArray(r) ? r : r.folders || [];
    if (path === "/") {
      show("tree-empty", folders.length === 0);
      list.hidden = folders.length === 0;
    }
    if (path !== "/" && folders.length === 0) {
      list.replaceChildren(el("li", { class: "hint", text: "No folders inside." }));
      return;
    }
    list.replaceChildren(...folders.map((f) => folderNode(f, path)));
  }

  function childPath(parent, name) {
    return (parent === "/" ? "" : parent) + "/" + name;
  }

  function folderNode(f, parent) {
    if (typeof f === "string") f = { name: f };
    const path = f.path || childPath(parent, f.name);
    const name = f.name || path.split("/").pop();
    const id = "folder-" + path;
    const box = el("input", { type: "checkbox", id, "data-path": path });
    const toggle = el("button", { type: "button", class: "toggle", "aria-expanded": "false", "aria-label": "Show folders in " + name, text: "▸" });
    const note = el("span", { class: "note" });
    const children = el("ul", { hidden: true });
    const li = el("li", {}, el("div", { class: "node" }, toggle, box, el("label", { for: id, text: name }), note), children);
    if (f.has_children === false) toggle.classList.add("none");
    box.addEventListener("change", () => {
      setExcluded(path, !box.checked);
      refreshTree();
    });
    toggle.addEventListener("click", async () => {
      const open = toggle.getAttribute("aria-expanded") !== "true";
      toggle.setAttribute("aria-expanded", String(open));
      toggle.textContent = open ? "▾" : "▸";
      children.hidden = !open;
      if (open && !children.dataset.loaded) {
        children.dataset.loaded = "1";
        await loadFolders(path, children);
        refreshTree();
      }
    });
    li.dataset.path = path;
    syncNode(box, note, path);
    return li;
  }

  function setExcluded(path, on) {
    const p = path.toLowerCase();
    // An excluded folder's own entry covers everything below it.
    for (const e of [...excluded]) {
      const x = e.toLowerCase();
      if (x === p || x.startsWith(p + "/")) excluded.delete(e);
    }
    if (on) excluded.add(path);
  }

  // A folder inside an excluded one is excluded with it: shown unticked and
  // not changeable on its own.
  function syncNode(box, note, path) {
    const parent = path.slice(0, path.lastIndexOf("/")) || "/";
    const byParent = parent !== "/" && isExcluded(parent);
    box.checked = !isExcluded(path);
    box.disabled = byParent;
    note.textContent = byParent ? "(left out with the folder above)" : box.checked ? "" : "not synced";
  }

  function refreshTree() {
    for (const box of $("folder-tree").querySelectorAll("input[type=checkbox]")) {
      syncNode(box, box.parentElement.querySelector(".note"), box.dataset.path);
    }
  }

  // ---- Admin -----------------------------------------------------------------

  function initAdmin() {
    if (!me.admin) {
      show("refused", true);
      return;
    }
    show("admin-box", true);
    $("start-all").addEventListener("click", () => daemons("start"));
    $("stop-all").addEventListener("click", () => daemons("stop"));
    refreshUsers = repeat(loadUsers, 2000);
  }

  let refreshUsers = () => {};

  async function daemons(what) {
    const button = $(what + "-all");
    button.disabled = true;
    try {
      await call("POST", "api/daemons/" + what);
      notice(what === "start" ? "Started the sync of every enabled, connected user." : "Stopped every user's sync.", "ok");
    } catch (e) {
      notice("Could not " + what + " the sync: " + e.message, "error");
    }
    button.disabled = false;
    refreshUsers();
  }

  async function loadUsers() {
    let r;
    try {
      r = await call("GET", "api/users");
    } catch (e) {
      notice("Could not read the users: " + e.message, "error");
      return;
    }
    const users = Array.isArray(r) ? r : r.users || [];
    show("users-empty", users.length === 0);
    $("users-body").replaceChildren(...users.map(userRow));
  }

  function yesNo(on, yes, no) {
    return el("span", { class: on ? "yes" : "no", text: on ? yes : no });
  }

  function userRow(u) {
    const name = u.user || u.name;
    const errors = Number(u.errors) || 0;
    const state = u.running ? (STATES[u.state] || [u.state || "—"])[0] : "—";
    const button = el("button", {
      type: "button", class: "small", id: (u.enabled ? "disable-" : "enable-") + name,
      text: u.enabled ? "Disable" : "Enable",
    });
    button.addEventListener("click", () => setEnabled(name, !u.enabled, button));
    const cell = (label, cls, ...content) => el("td", { "data-label": label, class: cls }, ...content);
    return el("tr", { id: "user-" + name },
      cell("User", "name", name),
      cell("Sync enabled", "", yesNo(u.enabled, "yes", "no")),
      cell("Dropbox", "", yesNo(u.connected, "connected", "not connected")),
      cell("Running", "", yesNo(u.running, "yes", "no")),
      cell("State", "", state),
      cell("Errors", "", el("span", { class: errors ? "bad-count" : "no", text: String(errors) })),
      cell("Last synced", "", u.synced_at ? when(u.synced_at) : "—"),
      cell("", "act", button));
  }

  async function setEnabled(name, on, button) {
    button.disabled = true;
    try {
      await call("POST", "api/users/" + encodeURIComponent(name) + (on ? "/enable" : "/disable"));
      notice((on ? "Enabled " : "Disabled ") + name + ".", "ok");
    } catch (e) {
      notice("Could not change " + name + ": " + e.message, "error");
    }
    refreshUsers();
  }

  // ---- start -----------------------------------------------------------------

  const INIT = { sync: initSync, settings: initSettings, admin: initAdmin };

  async function start() {
    const page = document.body.dataset.page;
    if (page === "signin") {
      initSignIn();
      return;
    }
    try {
      me = await call("GET", "api/me");
    } catch (e) {
      if (e.status !== 401) document.body.replaceChildren(el("p", { class: "message error", text: e.message }));
      return;
    }
    csrf = me.csrf || "";
    buildTop(me);
    show("main", true);
    await INIT[page]();
  }

  start();
})();
