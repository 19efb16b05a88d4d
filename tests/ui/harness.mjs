// Playwright harness: the UI test bridge (real core, embedded page) and Debian's Chromium with a
// stand-in for the shell's message handler, so the production page library is what runs.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterEach } from "node:test";

const require = createRequire(new URL("../../ui/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const root = new URL("../..", import.meta.url).pathname;
const build = process.env.LUMARKO_BUILD ?? join(root, "build");

const chromiumArgs = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  // The list player and the editors start playback without a click, as the desktop window does.
  "--autoplay-policy=no-user-gesture-required",
];

/** Where a browser test saves the screenshot of a state it checks (build/ui-artifacts/<name>.png). */
export function artifact(name) {
  const dir = join(build, "ui-artifacts");
  mkdirSync(dir, { recursive: true });
  return join(dir, `${name}.png`);
}

// Core and page both run in a zone away from UTC, so a time shown in the wrong zone shows.
export const testTimeZone = process.env.LUMARKO_TEST_TZ ?? "Europe/Berlin";

/** A fresh home with XDG folders, removed by `cleanup`. */
export function freshHome() {
  const dir = mkdtempSync(join(tmpdir(), "lumarko-ui-"));
  const env = {
    HOME: join(dir, "home"),
    XDG_DATA_HOME: join(dir, "home/data"),
    XDG_CACHE_HOME: join(dir, "home/cache"),
    XDG_CONFIG_HOME: join(dir, "home/config"),
  };
  for (const p of Object.values(env)) mkdirSync(p, { recursive: true });
  return { dir, env, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts the UI test bridge for a fresh home; with `keyring` it runs in its own D-Bus session
 * with an unlocked gnome-keyring, so secrets go to a real Secret Service. `program` runs another copy
 * of the bridge; `env` adds to the home's environment.
 */
export async function startBridge(home, { keyring = false, program = join(build, "lumarko-ui-bridge"), env: extra = {}, cwd } = {}) {
  let env = { ...process.env, TZ: testTimeZone, ...home.env, ...extra };
  let [cmd, args] = [program, []];
  if (keyring) {
    const run = join(home.dir, "run");
    mkdirSync(run, { recursive: true, mode: 0o700 });
    env = { ...env, XDG_RUNTIME_DIR: run };
    delete env.DBUS_SESSION_BUS_ADDRESS;
    [cmd, args] = ["dbus-run-session", ["--", "sh", "-c", 'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0"', program]];
  }
  // Its own process group, so the session bus and the keyring end with it.
  const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "inherit"], detached: keyring, cwd });
  const first = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (l) => resolve(JSON.parse(l)));
    child.once("exit", (code) => reject(new Error(`lumarko-ui-bridge ended with ${code}`)));
  });
  const origin = `http://127.0.0.1:${first.port}`;
  const headers = { "X-Lumarko-Token": first.token };
  const post = (path, body) => fetch(origin + path, { method: "POST", headers, body });
  return {
    origin,
    token: first.token,
    /** Commands the page sent (in the order it sent them) and the shell's lines, in arrival order. */
    async timeline() {
      return (await fetch(origin + "/journal", { headers })).json();
    },
    async commands() {
      const cmds = (await this.timeline()).filter((e) => e.cmd);
      return cmds.sort((a, b) => (a.seq ?? 0) - (b.seq ?? 0)).map((e) => e.cmd);
    },
    /** Whether the core is idle: no background job runs and no command waits for its answer. */
    async idle() {
      return (await fetch(origin + "/idle", { headers })).json();
    },
    clear: () => post("/journal/clear", ""),
    /** Answers the next native dialog: a path, a list of paths, or null for cancel. */
    dialogAnswer: (answer) => post("/dialog-answer", JSON.stringify(answer)),
    menu: (id) => post("/menu", id),
    /** The window's close button, as the window shell hands it to the page. */
    closeRequest: () => post("/close-request", ""),
    /** A file drag over the window's web view, as the window shell reports it. */
    dragDrop: (event, window = "main") => post(`/drag-drop?window=${window}`, JSON.stringify(event)),
    stop() {
      if (keyring) {
        try {
          process.kill(-child.pid, "SIGTERM");
        } catch {
          // already gone
        }
      } else child.kill("SIGTERM");
    },
    /** Resolves with the exit code once the bridge has ended. */
    ended: new Promise((done) => child.once("exit", (code) => done(code))),
  };
}

const standIn = ({ label: given, fail, delay, recordTexts, token, origin }) => {
  // Pages of other origins the test opens get no stand-in, and with it no token.
  if (location.origin !== origin) return;
  let seq = 0;
  // Answers come down the page's event stream, in line with the events, as the window shell
  // delivers them; the page's calls then hold no connection while the core works.
  const page = crypto.randomUUID();
  const waiting = new Map();
  let batch = [];
  const send = () => {
    const calls = batch;
    batch = [];
    fetch("/invoke", { method: "POST", headers: { "X-Lumarko-Token": token, "Content-Type": "application/json" }, body: JSON.stringify(calls) }).then(
      (r) => (r.ok ? null : r.text().then((t) => calls.forEach((c) => waiting.get(c.seq)?.(t)))),
      (e) => calls.forEach((c) => waiting.get(c.seq)?.(JSON.stringify({ ok: false, reply: String(e) }))),
    );
  };
  // A page the test opens at the full window's address is that window's page.
  const label = new URLSearchParams(location.search).get("full") === "1" ? "full" : given;
  window.__failures = [];
  window.__LUMARKO_IPC_LABEL__ = label;
  window.webkit = {
    messageHandlers: {
      lumarko: {
        postMessage: async (m) => {
          const n = ++seq;
          if (fail && m.cmd in fail) return JSON.stringify({ ok: false, reply: fail[m.cmd] });
          // Failures a test switches on while the page runs.
          if (window.__failNow && m.cmd in window.__failNow) return JSON.stringify({ ok: false, reply: window.__failNow[m.cmd] });
          const answered = new Promise((done) => waiting.set(n, done));
          // The calls of one moment leave together, as one request; answers that arrive together
          // (each its own task) let their follow-up calls leave together too.
          if (batch.length === 0) setTimeout(send, 0);
          batch.push({ ...m, window: label, page, seq: n });
          const text = await answered;
          // A reply the test holds back until it lets it go: window.__holdNow[cmd] is a promise.
          if (window.__holdNow && m.cmd in window.__holdNow) await window.__holdNow[m.cmd];
          // A reply held back on its way, as a busy window may: the core answered at once.
          if (delay && m.cmd in delay) await new Promise((done) => setTimeout(done, delay[m.cmd]));
          // Failed calls, for the test's own diagnosis.
          if (text.startsWith('{"ok":false')) window.__failures.push(`${m.cmd}: ${text}`);
          return text;
        },
      },
    },
  };
  // Texts the root showed, in order, so a state that passed quickly can still be checked.
  window.__rootTexts = [];
  // Kept on the window so a benchmark can leave it out; benchmarks skip it: reading innerText on
  // every change lays the page out each time.
  window.__rootTextsObserver = new MutationObserver(() => {
    const t = document.getElementById("root")?.innerText ?? "";
    if (t && window.__rootTexts.at(-1) !== t) window.__rootTexts.push(t);
  });
  if (recordTexts) window.__rootTextsObserver.observe(document, { subtree: true, childList: true, characterData: true });
  const events = new EventSource(`/events?window=${encodeURIComponent(label)}&page=${page}`);
  events.addEventListener("answer", (e) => {
    const space = e.data.indexOf(" ");
    const n = Number(e.data.slice(0, space));
    const done = waiting.get(n);
    waiting.delete(n);
    done?.(e.data.slice(space + 1));
  });
  events.onmessage = (e) => {
    const m = JSON.parse(e.data);
    window.__LUMARKO_IPC__.event(m.event, m.payload);
  };
};

/**
 * Opens the page of the bridge in a new browser; `fail` answers the named commands with an error,
 * `delay` holds their replies back by the given milliseconds; `recordTexts: false` (benchmarks)
 * leaves out the recorder of the root's texts.
 */
export async function openPage(bridge, { label = "main", search = "", fail = null, delay = null, viewport, storage = {}, recordTexts = true } = {}) {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs });
  const context = await browser.newContext({ viewport: viewport ?? { width: 1400, height: 900 }, timezoneId: testTimeZone });
  // The page's own requests carry the token as a cookie, which the browser adds itself: a routed
  // request would wait for this driver, and a custom header on the media server's requests would
  // turn every crossOrigin media load into a preflight the window never sends. The stand-in's
  // calls carry the token in their header. No script reads the cookie, and no page of another
  // site gets it sent along.
  await context.addCookies([{ name: "lumarko-token", value: bridge.token, url: bridge.origin, httpOnly: true, sameSite: "Strict" }]);
  await context.addInitScript({ content: readFileSync(join(root, "src/shell/bridge.js"), "utf8") });
  await context.addInitScript(standIn, { label, fail, delay, recordTexts, token: bridge.token, origin: bridge.origin });
  // Settings the page finds in local storage at its first start.
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem("lumarko-test-seeded")) return;
    sessionStorage.setItem("lumarko-test-seeded", "1");
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  const page = await context.newPage();
  const errors = [];
  const uncaught = [];
  page.on("pageerror", (e) => {
    errors.push(String(e));
    uncaught.push(String(e));
  });
  page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  await page.goto(`${bridge.origin}/index.html${search}`);
  openPages.add(page);
  // An uncaught page error fails the test that opened the page, whatever it checked.
  const close = async () => {
    openPages.delete(page);
    await browser.close();
    if (uncaught.length) throw new Error(`uncaught page errors: ${uncaught.join(" | ")}`);
  };
  return { browser, context, page, errors, close };
}

export async function until(check, { timeout = 20000, every = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Waits for `check` while the work it waits for goes on: fails only once `progress` (what the work
 * shows of itself, say the texts of the progress panels) has stayed the same for `stall` ms, so a
 * loaded machine slows the wait down but does not fail it.
 */
export async function untilWorkEnds(check, progress, { stall = 60000, every = 200, what = "condition" } = {}) {
  let seen = await progress();
  let end = Date.now() + stall;
  for (;;) {
    const v = await check();
    if (v) return v;
    const now = await progress();
    if (now !== seen) [seen, end] = [now, Date.now() + stall];
    else if (Date.now() > end) throw new Error(`timed out waiting for ${what}: no progress for ${stall / 1000} s (last: ${seen})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Waits until the core is idle (no background job, no call waiting for its answer) and the page
 * has sent no new call between two looks, so the calls that answer a job's last events are in.
 */
export async function untilQuiet(bridge, { timeout = 60000, what = "the core and the page to settle" } = {}) {
  let sent = -1;
  await until(async () => {
    const now = (await bridge.commands()).length;
    const quiet = now === sent && (await bridge.idle());
    sent = now;
    return quiet;
  }, { timeout, every: 200, what });
}

/** A command sent as the page's own calls go; the core's answer ({ ok, reply } or { ok: false, error }). */
export function pageInvoke(page, cmd, args = {}) {
  return page.evaluate(
    ([c, a]) => window.webkit.messageHandlers.lumarko.postMessage({ cmd: c, args: a }).then((r) => JSON.parse(r)),
    [cmd, args],
  );
}

/** The same, failing the test unless the core answered; its reply. */
export async function pageCore(page, cmd, args = {}) {
  const r = await pageInvoke(page, cmd, args);
  if (r.ok !== true) throw new Error(`${cmd}: ${JSON.stringify(r)}`);
  return r.reply;
}

/**
 * Holds the page's answers to `cmd` back (the core has answered; the page does not see it yet)
 * until the returned function lets them go, in the order they came.
 */
export async function holdReplies(page, cmd) {
  await page.evaluate((c) => {
    window.__releaseHeld ??= {};
    window.__holdNow = { ...(window.__holdNow ?? {}), [c]: new Promise((go) => (window.__releaseHeld[c] = go)) };
  }, cmd);
  return () =>
    page.evaluate((c) => {
      delete window.__holdNow[c];
      window.__releaseHeld[c]();
    }, cmd);
}

/** Keeps the text of every viewer notice that appears, in order, in window.__viewerNotices. */
export function recordViewerNotices(page) {
  return page.evaluate(() => {
    window.__viewerNotices = [];
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes) {
          const el = n.nodeType === 1 ? (n.matches(".viewer-notice") ? n : n.querySelector(".viewer-notice")) : null;
          if (el) window.__viewerNotices.push(el.textContent);
        }
    }).observe(document.body, { subtree: true, childList: true });
  });
}

/** The text of the first open "Meldung" dialog, or null. */
export function messageText(page) {
  return page.evaluate(() => document.querySelector(".message-dialog-text")?.value ?? null);
}

const expects = (pattern, text) => (typeof pattern === "string" ? text.startsWith(pattern) : pattern.test(text));

/**
 * Closes the open "Meldung" dialogs whose texts the test expects: `expected` lists them, each a
 * text the message starts with or a regular expression. A message it does not name fails the
 * test with its text, and stays open.
 */
export async function dismissMessages(page, expected = []) {
  const message = page.getByRole("dialog", { name: "Meldung" });
  while (await message.count()) {
    const text = (await messageText(page)) ?? "";
    if (!expected.some((p) => expects(p, text))) throw new Error(`unexpected message: ${JSON.stringify(text)}`);
    await message.getByRole("button", { name: "OK" }).first().click();
  }
}

/** Fails the test when a "Meldung" dialog is open: the test expects none here. */
export function expectNoMessage(page) {
  return dismissMessages(page, []);
}

/** The start of the message the main view shows when its catalogue load failed for good. */
export const loadFailureText = "Katalog konnte nicht geladen werden";

/**
 * Waits until the main view's catalogue load has ended by its last step; its failure message
 * (after the fourth attempt), or a start that never reached the view, fails the test.
 * `messages` names the messages the start may show besides (see `dismissMessages`). The journal
 * must hold only this page's start (clear it before opening or reloading).
 */
export async function settleStart(ui, bridge, { messages = [] } = {}) {
  await until(async () => {
    const cmds = await bridge.commands();
    if (cmds.includes("start_metadata_backfill") && cmds.lastIndexOf("import_progress") > cmds.lastIndexOf("start_metadata_backfill")) return true;
    const text = (await messageText(ui.page)) ?? "";
    if (text.startsWith(loadFailureText)) throw new Error(`the catalogue did not load: ${text}`);
    // A catalogue the core cannot open stops the page before its view: the first calls fail.
    const gate = await ui.page.evaluate(() => (window.__failures ?? []).find((f) => /^(initialize_app|media_server_base): /.test(f)) ?? null);
    if (gate) throw new Error(`the page did not start: ${gate}`);
    return false;
  }, { timeout: 20000, what: "the catalogue load" });
  // The passes the start began end with events the page answers (a refresh, the analysis pass).
  await untilQuiet(bridge, { what: "the start's follow-up calls" });
  await dismissMessages(ui.page, messages);
}

// Pages open now, whose refusals every test's end checks.
const openPages = new Set();

/**
 * The refusals of user-started commands in the page's journal that never reached its screen
 * (after the page had its time to show them); each is reported once.
 */
export async function unshownRefusals(page) {
  const read = () => page.evaluate(() => {
    const now = performance.now();
    return (window.__lumarkoRefusals ?? []).map((r, i) => ({ i, cmd: r.cmd, text: r.text, shown: r.shown || r.cancelled === true, age: now - r.at, seen: r.reported === true }));
  });
  // A text shows soon after its refusal: wait for the young ones, not for the old.
  await until(async () => (await read()).every((r) => r.shown || r.seen || r.age > 3000), { timeout: 5000, every: 100, what: "refusals to show" }).catch(() => {});
  const open = (await read()).filter((r) => !r.shown && !r.seen);
  await page.evaluate((ids) => ids.forEach((i) => (window.__lumarkoRefusals[i].reported = true)), open.map((r) => r.i));
  return open.map(({ cmd, text }) => ({ cmd, text }));
}

// Every browser test fails on a refusal of a command the user started that the page kept to
// itself, whatever the test checked (benchmarks import the harness outside the test runner).
if (process.env.NODE_TEST_CONTEXT) afterEach(async () => {
  const silent = [];
  for (const page of openPages) {
    if (page.isClosed()) continue;
    silent.push(...(await unshownRefusals(page).catch(() => [])));
  }
  if (silent.length) throw new Error(`refusals the page never showed: ${silent.map((r) => `${r.cmd}: ${r.text}`).join(" | ")}`);
});
