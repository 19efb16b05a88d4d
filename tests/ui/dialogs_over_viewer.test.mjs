// Dialogs over the viewer: the preferences open above a video the viewer shows, and a refused
// Sonolink pairing shows the service's text in its dialog, against a fake sync service.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifact, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;
const fakeProgram = process.env.LUMARKO_FAKE_SERVICE ?? join(build, "tests/lumarko-fake-service");
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const refusal = "Code ungültig oder abgelaufen – bitte einen neuen Code erzeugen";

async function startFake(dir) {
  writeFileSync(join(dir, "sync.json"), JSON.stringify({ routes: [
    { path: "/music/sync.php", when_json: { action: "pair_claim" }, status: 400, body: { ok: false, error: refusal } },
  ] }));
  const child = spawn(fakeProgram, [join(dir, "sync.json"), join(dir, "sync.jsonl")], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim())));
    child.once("exit", (code) => reject(new Error(`fake service ended with ${code}`)));
  });
  return { port, stop: () => child.kill("SIGTERM") };
}

describe("dialogs over the viewer", () => {
  let home, bridge, ui, page, fake;
  /** The dialog is what a click in its middle meets. */
  const onTop = (dialog) => dialog.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(40, r.height / 2)));
  });

  before(async () => {
    home = freshHome();
    fake = await startFake(home.dir);
    home.env.LUMARKO_SONOLINK_URL = `http://127.0.0.1:${fake.port}`;
    const filme = join(home.env.HOME, "Filme");
    mkdirSync(filme);
    ff("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264", "-pix_fmt", "yuv420p", join(filme, "clip.mp4"));
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(filme);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
  });

  after(async () => {
    await ui?.close();
    await bridge?.stop();
    fake?.stop();
    home?.cleanup();
  });

  it("opens the preferences above a video in the viewer", async () => {
    await page.locator(".asset-card").first().dblclick();
    await page.locator(".viewer video").waitFor();
    // "Lumarko → Voreinstellungen…", whose Strg+, the window's menu takes.
    await bridge.menu("open_preferences");
    const prefs = page.getByRole("dialog", { name: "Voreinstellungen" });
    await prefs.waitFor();
    assert.equal(await onTop(prefs), true);
    await page.screenshot({ path: artifact("preferences-over-viewer") });
    await prefs.getByRole("button", { name: "Schließen", exact: true }).click();
    await prefs.waitFor({ state: "detached" });
    assert.equal(await page.locator(".viewer").count(), 1);
  });

  it("shows a refused pairing in its dialog and keeps the code", async () => {
    await bridge.menu("sonolink_pair");
    const dialog = page.getByRole("dialog", { name: "Sonolink koppeln" });
    await dialog.waitFor();
    assert.equal(await onTop(dialog), true);
    await dialog.getByLabel("Kopplungscode").fill("ab12");
    await dialog.getByRole("button", { name: "Koppeln" }).click();
    const alert = dialog.getByRole("alert");
    await alert.waitFor();
    assert.match(await alert.innerText(), /Code ungültig oder abgelaufen/);
    assert.equal(await dialog.getByLabel("Kopplungscode").inputValue(), "AB12");
    await page.screenshot({ path: artifact("sonolink-pair-refused") });
    // A corrected code clears the old failure.
    await dialog.getByLabel("Kopplungscode").fill("AB123");
    assert.equal(await dialog.getByRole("alert").count(), 0);
  });
});
