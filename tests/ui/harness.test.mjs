// The harness itself: a start whose catalogue cannot open or load fails the test, a message the test does
// not name is not closed, and a refusal the page keeps to itself is found; and a folder added
// while the thumbnail pass runs shows the core's refusal.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, freshHome, messageText, openPage, settleStart, startBridge, unshownRefusals, until } from "./harness.mjs";

describe("the harness", () => {
  let home, bridge;
  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
  });
  after(() => {
    bridge?.stop();
    home?.cleanup();
  });

  it("fails the start of a catalogue file that cannot be opened", async () => {
    // A catalogue file that is no database, in a home of its own.
    const broken = freshHome();
    const data = join(broken.env.XDG_DATA_HOME, "de.tovi.lumarko");
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "catalog.sqlite3"), Buffer.alloc(8192, 0x5a));
    const other = await startBridge(broken);
    const ui = await openPage(other);
    try {
      await assert.rejects(settleStart(ui, other), /the page did not start: initialize_app: .*keine SQLite-Datenbank/);
    } finally {
      await ui.close();
      other.stop();
      await other.ended;
      broken.cleanup();
    }
  });

  it("fails a catalogue load that gives up and closes only the messages it is told of", async () => {
    const ui = await openPage(bridge, { fail: { catalog_info: "Die Katalogdatei ist beschädigt" } });
    try {
      await assert.rejects(settleStart(ui, bridge), /the catalogue did not load: Katalog konnte nicht geladen werden: Die Katalogdatei ist beschädigt/);
      await assert.rejects(dismissMessages(ui.page), /unexpected message: "Katalog konnte nicht geladen werden/);
      await assert.rejects(dismissMessages(ui.page, ["Ordner und Sammlungen", /^Sammlung/]), /unexpected message/);
      assert.match(await messageText(ui.page), /^Katalog konnte nicht geladen werden/);
      await dismissMessages(ui.page, [/^Katalog konnte nicht geladen werden: Die Katalogdatei/]);
      assert.equal(await messageText(ui.page), null);
    } finally {
      await ui.close();
    }
  });

  it("finds a refusal of the user's command that never reached the screen, once", async () => {
    const ui = await openPage(bridge);
    try {
      await settleStart(ui, bridge);
      // One refusal the page showed and one it kept to itself, as the page's journal holds them.
      await ui.page.evaluate(() => {
        const at = performance.now() - 5000;
        window.__lumarkoRefusals.push({ cmd: "rename_collection", text: "gezeigt", at, shown: true });
        window.__lumarkoRefusals.push({ cmd: "start_import", text: "Es läuft bereits ein Import", at, shown: false });
      });
      assert.deepEqual(await unshownRefusals(ui.page), [{ cmd: "start_import", text: "Es läuft bereits ein Import" }]);
      assert.deepEqual(await unshownRefusals(ui.page), []);
    } finally {
      await ui.close();
    }
  });
});

describe("a folder added while the thumbnail pass runs", () => {
  let home, bridge, ui, first, second;
  before(async () => {
    home = freshHome();
    first = join(home.env.HOME, "Erste");
    second = join(home.env.HOME, "Zweite");
    mkdirSync(first);
    mkdirSync(second);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=1280x960:rate=25", "-frames:v", "150", "-q:v", "4", join(first, "bild-%03d.jpg")]);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", join(second, "neu.jpg")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("shows the core's refusal", async () => {
    const page = ui.page;
    const passRuns = async () => (await bridge.timeline()).some((e) => e.line?.event === "thumbnail-progress" && e.line.payload.running);
    await bridge.dialogAnswer(first);
    await page.locator(".empty-state button").click();
    await until(passRuns, { what: "the thumbnail pass under way", timeout: 60000 });
    const add = page.getByRole("button", { name: "Ordner hinzufügen" });
    await until(() => add.isEnabled(), { what: "the button after the import's walk", timeout: 60000 });
    await bridge.clear();
    await bridge.dialogAnswer(second);
    await add.click();
    // The import's preview phase holds the import's place in the core, which refuses the start.
    const status = () => page.locator(".status-detail").inputValue().catch(() => "");
    await until(async () => (await status()) === "Es läuft bereits ein Import", { what: "the refusal in the status line" });
    assert.equal(await page.locator(".progress-panel", { hasText: "Erzeuge Vorschaubilder" }).count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__lumarkoRefusals.map((r) => [r.cmd, r.shown])), [["start_import", true]]);
    await page.screenshot({ path: artifact("add-folder-refused-during-thumbnails") });
  });
});
