// The way into the Topaz dialog: "Topaz 2× hochskalieren …" in the image entries of the grid's,
// the viewer's and the slideshow workspace's context menus, against the real core with a real
// keyring and a Topaz address on 127.0.0.1 that answers nothing but 404.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;
const fakeProgram = process.env.LUMARKO_FAKE_SERVICE ?? join(build, "tests/lumarko-fake-service");
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);

async function startFake(dir) {
  writeFileSync(join(dir, "topaz.json"), JSON.stringify({ routes: [] }));
  const child = spawn(fakeProgram, [join(dir, "topaz.json"), join(dir, "topaz.jsonl")], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim())));
    child.once("exit", (code) => reject(new Error(`fake service ended with ${code}`)));
  });
  return { port, stop: () => child.kill("SIGTERM") };
}

describe("Topaz entries", () => {
  let home, bridge, ui, page, fake, bilder, bildId, reise;
  const entry = "Topaz 2× hochskalieren …";
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd).map((e) => e.args);
  const core = async (cmd, args) => {
    const r = await fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args, window: "main" }) });
    return r.json();
  };
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const notice = () => page.getByRole("dialog", { name: "Topaz 2× hochskalieren" });
  /** The dialog lies on top where it stands, over the viewer too. */
  const onTop = (dialog) => dialog.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + 20);
    return el.contains(hit);
  });
  const menuItems = (menu) => page.locator(menu).getByRole("menuitem").allInnerTexts();

  before(async () => {
    home = freshHome();
    fake = await startFake(home.dir);
    home.env.LUMARKO_TOPAZ_URL = `http://127.0.0.1:${fake.port}`;
    bilder = join(home.env.HOME, "Bilder");
    mkdirSync(bilder);
    ff("-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", join(bilder, "bild.jpg"));
    ff("-f", "lavfi", "-i", "sine=frequency=330", "-t", "3", join(bilder, "lied.mp3"));
    bridge = await startBridge(home, { keyring: true });
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 2" }).waitFor({ timeout: 30000 });
    await expectNoMessage(page);
    bildId = Number(await card("bild.jpg").getAttribute("data-asset-id"));
    const made = await core("create_collection", { name: "Reise", parentId: null });
    assert.equal(made.ok, true, JSON.stringify(made));
    reise = made.reply;
    assert.equal((await core("add_assets_to_collection", { nodeId: reise, assetIds: [bildId] })).ok, true);
    await bridge.clear();
    await page.reload();
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    fake?.stop();
    home?.cleanup();
  });

  it("start the Topaz dialog from the grid, the viewer and the slideshow workspace", async () => {
    // The grid: beside "KI …", for pictures only.
    await card("lied.mp3").click({ button: "right" });
    assert.ok(!(await menuItems(".grid-context-menu")).includes(entry));
    await page.keyboard.press("Escape");
    await card("bild.jpg").click({ button: "right" });
    const items = await menuItems(".grid-context-menu");
    assert.equal(items[items.indexOf("KI …") + 1], entry);
    await page.getByRole("menuitem", { name: entry }).click();
    // Without a key the key dialog answers.
    const missing = page.getByRole("dialog", { name: "Topaz-API-Key fehlt" });
    await missing.waitFor();
    assert.equal(await page.locator(".status-detail").inputValue(), "Verarbeitung ohne gültigen API-Key nicht möglich");
    await missing.getByRole("button", { name: "Abbrechen" }).click();

    assert.equal((await core("save_topaz_api_key", { apiKey: "topaz-test-0123456789" })).ok, true);
    await card("bild.jpg").click({ button: "right", position: { x: 12, y: 12 } });
    await page.getByRole("menuitem", { name: entry }).click();
    await notice().waitFor();
    assert.match(await notice().innerText(), /bild\.jpg wird nach „Topaz starten“ an Topaz zur Cloud-Verarbeitung übertragen\./);
    await page.screenshot({ path: artifact("topaz-from-grid") });
    await notice().getByRole("button", { name: "Abbrechen" }).click();
    await notice().waitFor({ state: "detached" });

    // The viewer: the dialog and the failure of the upscaling lie over it.
    await card("bild.jpg").dblclick({ position: { x: 12, y: 12 } });
    await page.locator(".viewer .viewer-image").waitFor();
    await page.locator(".viewer-stage").click({ button: "right" });
    const viewerItems = await menuItems(".viewer-context-menu");
    assert.equal(viewerItems[viewerItems.indexOf("KI …") + 1], entry);
    await page.locator(".viewer-context-menu").getByRole("menuitem", { name: entry }).click();
    await notice().waitFor();
    assert.ok(await onTop(notice()), "the dialog shows over the viewer");
    await page.screenshot({ path: artifact("topaz-from-viewer") });
    await bridge.clear();
    await notice().getByRole("button", { name: "Topaz starten" }).click();
    const failed = page.getByRole("dialog", { name: "Topaz-Verarbeitung fehlgeschlagen" });
    await failed.waitFor({ timeout: 30000 });
    assert.ok(await onTop(failed), "the failure shows over the viewer");
    assert.deepEqual(await calls("upscale_image_with_topaz"), [{ assetId: bildId }]);
    await page.screenshot({ path: artifact("topaz-failed-over-viewer") });
    await failed.getByRole("button", { name: "OK" }).click();
    await page.locator(".viewer").focus();
    await page.keyboard.press("Escape");
    await page.locator(".viewer").waitFor({ state: "detached" });

    // The slideshow workspace's picture cards.
    await page.locator(`[data-collection-id="${reise}"]`).first().click();
    await page.locator(".toolbar", { hasText: "Reise" }).first().waitFor();
    await page.keyboard.press("e");
    const show = page.locator(".slideshow-workspace .slideshow-grid-card").first();
    await show.waitFor();
    await show.click({ button: "right" });
    const slideItems = await menuItems(".slideshow-context-menu");
    assert.equal(slideItems[slideItems.indexOf("Ähnliche Bilder finden") + 1], entry);
    await page.locator(".slideshow-context-menu").getByRole("menuitem", { name: entry }).click();
    await notice().waitFor();
    await notice().getByRole("button", { name: "Abbrechen" }).click();
    assert.equal((await calls("upscale_image_with_topaz")).length, 1);
  });
});
