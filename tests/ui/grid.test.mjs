// The asset grid and status bar on a catalogue of 450 imported images: pages of 200 asked once
// each while scrolling, at most five columns at zoom 1, and the image filter with the total.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { expectNoMessage, freshHome, openPage, settleStart, startBridge, until, untilQuiet } from "./harness.mjs";

describe("grid of 450 images", () => {
  let home, bridge, ui;
  const settled = async () => {
    // The import and its thumbnail pass have ended and the view shows all assets.
    const t = await bridge.timeline();
    const last = (event) => t.filter((e) => e.line?.event === event).pop()?.line.payload;
    return last("import-progress")?.running === false && last("thumbnail-progress")?.running === false;
  };

  before(async () => {
    home = freshHome();
    const folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-frames:v", "450", join(folder, "b%03d.png")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge, { viewport: { width: 2000, height: 900 } });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    await until(settled, { timeout: 120000, what: "import and thumbnail pass" });
    await ui.page.locator(".status-count", { hasText: "Gesamt: 450" }).waitFor({ timeout: 20000 });
    await untilQuiet(bridge);
    await expectNoMessage(ui.page);
    await ui.page.locator(".asset-card img.thumbnail").first().waitFor({ timeout: 20000 });
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("shows at most five columns at zoom 1", async () => {
    const lefts = await ui.page.locator(".asset-card").evaluateAll((cards) => new Set(cards.map((c) => c.style.left)).size);
    assert.equal(lefts, 5);
  });

  it("asks each page of 200 once while scrolling to the end and back", async () => {
    await bridge.clear();
    await ui.page.reload();
    await settleStart(ui, bridge);
    // A new sort builds a fresh grid of the same assets.
    await bridge.clear();
    await ui.page.locator(".sort-direction").click();
    await ui.page.locator(".asset-card img.thumbnail").first().waitFor({ timeout: 20000 });
    const grid = ui.page.locator(".grid-viewport");
    for (const fraction of [0.25, 0.5, 0.75, 1, 0.5, 0]) {
      await grid.evaluate((el, f) => (el.scrollTop = f * (el.scrollHeight - el.clientHeight)), fraction);
      await new Promise((r) => setTimeout(r, 250));
    }
    await ui.page.locator(".asset-card").first().waitFor();
    const tl = await bridge.timeline();
    const offsets = tl.filter((e) => e.cmd === "list_assets").map((e) => e.args.offset);
    assert.deepEqual([...offsets].sort((a, b) => a - b), [0, 200, 400]);
  });

  it("Ctrl+click on Bild lists only images and keeps the total", async () => {
    await bridge.clear();
    await ui.page.locator(".media-filter-button", { hasText: "Bild" }).click({ modifiers: ["Control"] });
    await until(async () => (await bridge.timeline()).some((e) => e.cmd === "list_assets"), { what: "filtered list" });
    const call = (await bridge.timeline()).find((e) => e.cmd === "list_assets");
    assert.deepEqual(call.args.mediaTypes, ["image"]);
    assert.equal(call.args.offset, 0);
    assert.equal(await ui.page.locator(".media-filter-button", { hasText: "Bild" }).getAttribute("class"), "media-filter-button filtered");
    assert.equal(await ui.page.locator(".status-count").innerText(), "Gesamt: 450");
  });
});
