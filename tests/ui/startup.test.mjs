// The page through the UI test bridge on a fresh data folder: start order, gate failure,
// command errors as the page sees them, and an import with its refresh.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, freshHome, openPage, startBridge, until } from "./harness.mjs";

const builtCommands = execFileSync(join(process.env.LUMARKO_BUILD, "lumarko-ipc"), ["--list-commands"], { encoding: "utf8" });
const built = (name) => new RegExp(`^${name} .* built$`, "m").test(builtCommands);
const refreshCommands = ["catalog_info", "catalog_stats", "catalog_cleanup", "catalog_navigation", "list_manual_locations"];

describe("start-up through the bridge", () => {
  let home, bridge, ui;
  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
    ui = await openPage(bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("shows the media gate, then the main view, after the start order", async () => {
    await ui.page.locator(".sidebar-catalog-name", { hasText: "Hauptkatalog" }).waitFor();
    const texts = await ui.page.evaluate(() => window.__rootTexts);
    assert.equal(texts[0], "Medienzugriff wird vorbereitet …");
    await until(async () => {
      const sent = await bridge.commands();
      return ["import_progress", "catalog_backup_status", "start_thumbnail_backfill"].every((c) => sent.includes(c));
    }, { what: "start commands" });
    // The page-side window operations (the close hook) are the shell's, not part of the start order.
    const cmds = (await bridge.commands()).filter((c) => !c.startsWith("plugin:"));
    assert.deepEqual(cmds.slice(0, 7), [
      "initialize_app",
      "media_server_base",
      "missing_media_components",
      "load_user_effect_presets",
      "set_server_analyses_visible",
      "editor_preparation_status",
      "remote_editor_jobs",
    ]);
    // The catalogue load and the six job snapshots go out together, then the view's own commands.
    assert.deepEqual(cmds.slice(7, 16), [
      "catalog_info", "catalog_stats", "catalog_cleanup",
      "import_progress", "thumbnail_progress", "analysis_progress", "location_address_progress", "party_silence_progress", "loudness_progress",
    ]);
    for (const c of ["asset_stats", "manual_folder_watch_scope", "catalog_backup_status", "start_thumbnail_backfill"])
      assert.ok(cmds.includes(c), `${c} sent`);
    assert.ok(cmds.indexOf("asset_stats") < cmds.indexOf("manual_folder_watch_scope"));
    assert.ok(cmds.indexOf("manual_folder_watch_scope") < cmds.indexOf("catalog_backup_status"));
    if (built("start_thumbnail_backfill") && built("start_metadata_backfill")) {
      await until(async () => (await bridge.commands()).includes("start_metadata_backfill"), { what: "metadata pass" });
      const all = await bridge.commands();
      assert.ok(all.indexOf("start_thumbnail_backfill") < all.indexOf("start_metadata_backfill"));
    } else {
      // A pass that is not there yet fails every attempt of the load, which then says so once.
      const dialog = ui.page.getByRole("dialog", { name: "Meldung" });
      const failure = "Katalog konnte nicht geladen werden: Befehl noch nicht verfügbar: ";
      await until(async () => (await ui.page.evaluate(() => document.querySelector(".message-dialog-text")?.value ?? "")).startsWith(failure),
        { what: "the load's failure message", timeout: 10000 });
      await dialog.waitFor();
      // Only the load starts the thumbnail pass, at most once per attempt (an attempt may fail before it).
      const passes = (await bridge.commands()).filter((c) => c === "start_thumbnail_backfill").length;
      assert.ok(passes >= 1 && passes <= 4, `start_thumbnail_backfill sent ${passes} times`);
      await dialog.getByRole("button", { name: "OK" }).click();
    }
    assert.deepEqual(ui.errors.filter((e) => !e.includes("404")), []);
  });

  it("rejects a command with missing arguments with the dispatcher's text", async () => {
    const reply = await ui.page.evaluate(async () =>
      JSON.parse(await window.webkit.messageHandlers.lumarko.postMessage({ cmd: "asset_data", args: {} })),
    );
    assert.deepEqual(reply, {
      ok: false,
      reply: "invalid args `id` for command `asset_data`: command asset_data missing required key id",
    });
  });

  it("an event raised by the page reaches every window and the main view refreshes", async () => {
    const before = (await bridge.commands()).filter((c) => c === "catalog_info").length;
    const reply = await ui.page.evaluate(async () =>
      JSON.parse(await window.webkit.messageHandlers.lumarko.postMessage({ cmd: "plugin:event|emit", args: { event: "catalog-changed", payload: {} } })),
    );
    assert.deepEqual(reply, { ok: true, reply: null });
    await until(async () => (await bridge.commands()).filter((c) => c === "catalog_info").length > before, { what: "refresh after catalog-changed" });
    const t = await bridge.timeline();
    assert.ok(t.some((e) => e.line?.event === "catalog-changed" && e.line.target === null));
  });

  it("imports a chosen folder of two images and refreshes when the import has ended", async () => {
    const folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    for (const [name, colour] of [["a.png", "red"], ["b.jpg", "blue"]])
      execFileSync("convert", ["-size", "32x24", `xc:${colour}`, join(folder, name)]);
    await bridge.dialogAnswer(folder);
    // Commands that are not there yet may have left a message open.
    await new Promise((r) => setTimeout(r, 300));
    const message = ui.page.getByRole("dialog", { name: "Meldung" });
    while (await message.count()) await message.getByRole("button", { name: "OK" }).click();
    await ui.page.getByRole("button", { name: "Ersten Medienordner auswählen" }).click();
    const ended = (e) => e.line?.event === "import-progress" && e.line.payload.running === false;
    const timeline = await until(async () => {
      const t = await bridge.timeline();
      const at = t.findIndex(ended);
      const later = t.slice(at + 1).filter((e) => e.cmd).map((e) => e.cmd);
      return at >= 0 && refreshCommands.every((c) => later.includes(c)) ? t : null;
    }, { what: "refresh after the import" });
    const at = timeline.findIndex(ended);
    assert.equal(timeline[at].line.payload.imported, 2);
    const before = timeline.slice(0, at).filter((e) => e.cmd).map((e) => e.cmd);
    assert.ok(before.includes("choose_folder") && before.includes("start_import"));
    assert.ok(timeline.some((e) => e.line?.dialog?.kind === "pick_folder"));
  });
});

describe("media server failure", () => {
  it("shows the error text and sends no further command", async () => {
    const home = freshHome();
    const bridge = await startBridge(home);
    const text = "Medienserver konnte nicht starten: Address already in use";
    const ui = await openPage(bridge, { fail: { media_server_base: text } });
    try {
      await ui.page.getByRole("status").filter({ hasText: text }).waitFor();
      await new Promise((r) => setTimeout(r, 1000));
      assert.equal(await ui.page.locator("#root").innerText(), text);
      assert.deepEqual(await bridge.commands(), ["initialize_app"]);
    } finally {
      await ui.close();
      bridge.stop();
      home.cleanup();
    }
  });
});

describe("bridge access", () => {
  it("refuses every request without the right token", async () => {
    const home = freshHome();
    const bridge = await startBridge(home);
    try {
      for (const headers of [{}, { "X-Lumarko-Token": "0".repeat(48) }]) {
        assert.equal((await fetch(`${bridge.origin}/index.html`, { headers })).status, 403);
        const r = await fetch(`${bridge.origin}/invoke`, { method: "POST", headers, body: '{"cmd":"initialize_app"}' });
        assert.equal(r.status, 403);
      }
      assert.equal((await fetch(`${bridge.origin}/index.html`, { headers: { Cookie: "lumarko-token=" + "0".repeat(48) } })).status, 403);
      assert.deepEqual(await bridge.commands(), []);
      assert.equal((await fetch(`${bridge.origin}/index.html`, { headers: { "X-Lumarko-Token": bridge.token } })).status, 200);
      assert.equal((await fetch(`${bridge.origin}/index.html`, { headers: { Cookie: `theme=dark; lumarko-token=${bridge.token}` } })).status, 200);
    } finally {
      bridge.stop();
      home.cleanup();
    }
  });

  // Another port of 127.0.0.1 is the same site to the browser, so the cookie goes along with its
  // requests: only the bridge's own Origin, its Host and a JSON body let a command through.
  it("runs no command for another page on 127.0.0.1 and shows no asset as a page", { timeout: 90000 }, async () => {
    const home = freshHome();
    const bridge = await startBridge(home);
    const call = JSON.stringify({ cmd: "new_catalog", args: { name: "Fremd" }, window: "main" });
    const foreign = createServer((_, res) => {
      res.setHeader("Content-Type", "text/html");
      res.end(`<!doctype html><title>fremd</title>
<form id="f" method="POST" action="${bridge.origin}/invoke" enctype="text/plain"><input name='${call.slice(0, -1)},"x":"' value='"}'></form>
<script>
fetch("${bridge.origin}/invoke", { method: "POST", mode: "no-cors", credentials: "include", body: ${JSON.stringify(call)} })
  .finally(() => document.getElementById("f").submit());
</script>`);
    });
    await new Promise((done) => foreign.listen(0, "127.0.0.1", done));
    const ui = await openPage(bridge);
    try {
      const [cookie] = await ui.context.cookies(bridge.origin);
      assert.equal(cookie.httpOnly, true);
      assert.equal(cookie.sameSite, "Strict");
      assert.ok(!(await ui.page.evaluate(() => document.cookie)).includes(bridge.token));

      const other = await ui.context.newPage();
      await other.goto(`http://127.0.0.1:${foreign.address().port}/`);
      // The form's answer replaces the page: the bridge refused it.
      await until(() => other.url().startsWith(bridge.origin), { what: "the form to be sent" });
      await other.waitForLoadState();
      await other.screenshot({ path: artifact("bridge-foreign-form") });
      assert.match(await other.textContent("body"), /forbidden/);
      assert.ok(!(await bridge.commands()).includes("new_catalog"));

      const headers = { "X-Lumarko-Token": bridge.token };
      const post = (extra) => fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { ...headers, ...extra }, body: '{"cmd":"catalog_info"}' });
      assert.equal((await post({ "Content-Type": "text/plain" })).status, 403);
      assert.equal((await post({ "Content-Type": "application/json", Origin: "http://127.0.0.1:1" })).status, 403);
      assert.equal((await post({ "Content-Type": "application/json; charset=utf-8", Origin: bridge.origin })).status, 200);
      const hostStatus = await new Promise((done, fail) => {
        const r = request(`${bridge.origin}/index.html`, { headers: { ...headers, Host: "fremd.example:80" } }, (res) => done(res.statusCode));
        r.on("error", fail);
        r.end();
      });
      assert.equal(hostStatus, 403);

      // Files of the scope come as the media server's do: never an active page, and in pieces.
      const pictures = join(home.env.HOME, "Bilder");
      mkdirSync(pictures, { recursive: true });
      writeFileSync(join(pictures, "x.svg"), '<svg xmlns="http://www.w3.org/2000/svg"><script>document.title="lief"</script></svg>');
      const big = Buffer.alloc(3 << 20, 7);
      big.write("ende", big.length - 4);
      writeFileSync(join(pictures, "gross.bin"), big);
      const asset = (name, extra = {}) => fetch(`${bridge.origin}/asset/${encodeURIComponent(join(pictures, name))}`, { headers: { ...headers, ...extra } });
      const svg = await asset("x.svg");
      assert.equal(svg.status, 200);
      assert.equal(svg.headers.get("content-security-policy"), "sandbox; frame-ancestors 'none'");
      assert.equal(svg.headers.get("x-content-type-options"), "nosniff");
      const whole = Buffer.from(await (await asset("gross.bin")).arrayBuffer());
      assert.ok(whole.equals(big));
      const tail = await asset("gross.bin", { Range: `bytes=${big.length - 4}-` });
      assert.equal(tail.status, 206);
      assert.equal(await tail.text(), "ende");
      const shown = await ui.context.newPage();
      await shown.goto(`${bridge.origin}/asset/${encodeURIComponent(join(pictures, "x.svg"))}`);
      await shown.screenshot({ path: artifact("bridge-asset-svg") });
      assert.notEqual(await shown.title(), "lief");
    } finally {
      await ui.close();
      foreign.close();
      bridge.stop();
      home.cleanup();
    }
  });
});
