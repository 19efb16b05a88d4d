// Quick imports one after another: every import's panel goes away and "Ordner hinzufügen" is
// enabled again, also when the page's own progress snapshot, asked while the import ran,
// arrives only after the import's last event.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until, untilWorkEnds } from "./harness.mjs";

describe("twenty quick imports", () => {
  let home, bridge, ui;
  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
    ui = await openPage(bridge, { delay: { import_progress: 400 } });
    await settleStart(ui, bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("leave no import panel behind and the add button enabled after each", async () => {
    const page = ui.page;
    const source = join(home.dir, "muster");
    mkdirSync(source);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x24:rate=25", "-frames:v", "5", join(source, "m%d.png")]);
    const add = page.locator(".toolbar button.primary", { hasText: "Ordner hinzufügen" });
    const importPanels = page.locator(".progress-panel").filter({ has: page.getByRole("button", { name: "Abbrechen" }) });
    const stuck = [];
    for (let n = 1; n <= 20; n++) {
      const folder = join(home.env.HOME, `Ordner ${n}`);
      mkdirSync(folder);
      for (let i = 1; i <= 5; i++) copyFileSync(join(source, `m${i}.png`), join(folder, `${n}-${i}.png`));
      await bridge.clear();
      await bridge.dialogAnswer(folder);
      await expectNoMessage(page);
      await (n === 1 ? page.locator(".empty-state button") : add).click();
      const ended = async () => (await bridge.timeline()).some((e) => e.line?.event === "import-progress" && e.line.payload.root === folder && !e.line.payload.running);
      // On a loaded machine an import and its thumbnails take as long as they take: the wait
      // lasts while the core still reports progress.
      const reports = async () => (await bridge.timeline()).filter((e) => e.line?.event?.endsWith("-progress")).length;
      await untilWorkEnds(ended, reports, { what: `the end of import ${n}` });
      try {
        await until(async () => (await importPanels.count()) === 0 && (await add.isEnabled()), { what: `import ${n} cleared`, timeout: 3000 });
      } catch {
        stuck.push(n);
        await page.screenshot({ path: artifact(`import-${n}-stuck`) });
        // A stuck panel keeps the button disabled: no further import can start.
        break;
      }
      // The end of the import's thumbnail phase has the page start the image analysis: the next
      // import starts once the page has asked for it and the core is idle again.
      await untilWorkEnds(async () => (await bridge.commands()).includes("start_analysis_backfill") && (await bridge.idle()), reports,
        { what: `the image analysis after import ${n}` });
    }
    assert.deepEqual(stuck, []);
    await page.locator(".status-count", { hasText: "Gesamt: 100" }).waitFor({ timeout: 20000 });
    await page.screenshot({ path: artifact("imports-done") });
  });
});
