// The grid's context menu against the real core: the similar-image search over analysed
// images, a preview refresh, and a removal whose command answers with its own text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("grid context menu", () => {
  let home, bridge, ui, folder;
  const lastPayload = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
  const status = () => ui.page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const choose = async (card, label) => {
    // The shield an earlier entry left takes the first press.
    const shield = ui.page.locator(".grid-context-click-shield");
    if (await shield.count()) await shield.click();
    await ui.page.locator(`.asset-card[data-index="${card}"]`).click({ button: "right" });
    await ui.page.locator(".grid-context-menu button", { hasText: label }).first().click();
  };

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "4", join(folder, "b%03d.png")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    // The analysis pass follows the thumbnail pass; the similar search needs its hashes. The
    // start's own "at rest" report comes before the pass, so only an end after a start counts.
    const endedAfterStart = async (event) => {
      const payloads = (await bridge.timeline()).filter((e) => e.line?.event === event).map((e) => e.line.payload);
      const started = payloads.findLastIndex((p) => p.running === true);
      return started >= 0 && payloads.slice(started + 1).some((p) => p.running === false);
    };
    await until(async () => (await endedAfterStart("analysis-progress")) && (await lastPayload("import-progress"))?.running === false,
      { timeout: 120000, what: "import, thumbnails and analysis" });
    await ui.page.locator(".status-count", { hasText: "Gesamt: 4" }).waitFor({ timeout: 20000 });
    await expectNoMessage(ui.page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("finds similar images and shows them in the selection tab in hit order", async () => {
    await bridge.clear();
    await choose(0, "Ähnliche Bilder finden");
    await until(async () => /ähnliche Bilder gefunden \(Schwelle 26\)$|Keine ähnlichen/.test(await status()), { timeout: 60000, what: "similar search" })
      .catch(async (e) => {
        // What the page showed and which calls failed, for a run that does not get there.
        const sent = (await bridge.timeline()).some((x) => x.cmd === "find_similar_assets");
        const failures = await ui.page.evaluate(() => window.__failures);
        throw new Error(`${e.message}; status ${JSON.stringify(await status())}; search sent: ${sent}; failed calls: ${JSON.stringify(failures)}`);
      });
    const call = (await bridge.timeline()).find((e) => e.cmd === "find_similar_assets");
    assert.deepEqual(Object.keys(call.args).sort(), ["assetId", "limit", "maxDistance"]);
    assert.match(await status(), /^[2-4] ähnliche Bilder gefunden \(Schwelle 26\)$/);
    await until(async () => (await bridge.timeline()).some((e) => e.cmd === "list_assets" && e.args.sortOrder === "selection_order"),
      { what: "the selection tab's list" });
    const list = (await bridge.timeline()).find((e) => e.cmd === "list_assets" && e.args.sortOrder === "selection_order");
    assert.equal(list.args.assetIds[0], call.args.assetId);
  });

  it("refreshes the previews of the selection the card belongs to and reports them", async () => {
    await bridge.clear();
    await choose(0, "Vorschau aktualisieren");
    await until(async () => / aktualisiert$/.test(await status()), { timeout: 60000, what: "preview notice" });
    const refreshed = (await bridge.timeline()).filter((e) => e.cmd === "refresh_asset_preview").length;
    assert.ok(refreshed >= 2);
    assert.equal(await status(), `${refreshed} Vorschauen aktualisiert`);
  });

  it("a menu opened at the right edge settles inside the window with one entry per line", async () => {
    const errors = [];
    ui.page.on("pageerror", (e) => errors.push(e.message));
    const shield = ui.page.locator(".grid-context-click-shield");
    if (await shield.count()) await shield.click();
    const card = ui.page.locator('.asset-card[data-index="3"]');
    const box = await card.boundingBox();
    await card.click({ button: "right", position: { x: box.width - 2, y: 10 } });
    const menu = ui.page.locator(".grid-context-menu").first();
    await menu.waitFor();
    await new Promise((r) => setTimeout(r, 300));
    const m = await menu.boundingBox();
    const width = await ui.page.evaluate(() => window.innerWidth);
    assert.ok(m.x >= 8 && m.x + m.width <= width - 8, `menu at ${m.x}+${m.width} in ${width}`);
    const ys = await menu.locator(":scope > div > button").evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect().top));
    assert.ok(ys.length > 5 && ys.every((y, i) => i === 0 || y > ys[i - 1]), `entry tops ${ys}`);
    assert.deepEqual(errors, []);
    await ui.page.keyboard.press("Escape");
  });
  // Last, since it leaves three cards.
  it("removes the card's file from the catalogue and leaves the file alone", async () => {
    await bridge.clear();
    await choose(0, "Diese Datei aus Katalog entfernen");
    await ui.page.locator(".status-count", { hasText: "Gesamt: 3" }).waitFor({ timeout: 20000 });
    const call = (await bridge.timeline()).find((e) => e.cmd === "remove_assets_from_catalog");
    assert.equal(call.args.assetIds.length, 1);
    assert.equal(readdirSync(folder).length, 4);
  });
});
