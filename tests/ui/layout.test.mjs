// The main view's frame in a real browser: pane widths from the window width and storage,
// the empty catalogue, and a palette member that is no colour.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { freshHome, openPage, startBridge, until } from "./harness.mjs";

describe("main view frame", () => {
  let home, bridge;
  before(async () => {
    home = freshHome();
    bridge = await startBridge(home);
  });
  after(() => {
    bridge?.stop();
    home?.cleanup();
  });

  for (const [width, stored, source, target] of [
    [1000, {}, 190, 210],
    [2000, {}, 250, 270],
    [2000, { "lumarko-source-pane-width-v1": "179", "lumarko-target-pane-width-v1": "250.5" }, 250, 270],
  ]) {
    it(`a ${width} px window with ${JSON.stringify(stored)} has panes of ${source} and ${target} px`, async () => {
      const ui = await openPage(bridge, { viewport: { width, height: 800 }, storage: stored });
      try {
        await ui.page.locator(".empty-state h2", { hasText: "Der Katalog ist noch leer" }).waitFor();
        const box = async (sel) => (await ui.page.locator(sel).boundingBox()).width;
        assert.equal(await box(".source-pane"), source);
        assert.equal(await box(".target-pane"), target);
        assert.deepEqual(await ui.page.locator(".empty-state button").allTextContents(), ["Ersten Medienordner auswählen"]);
      } finally {
        await ui.close();
      }
    });
  }

  it("a search without hits says Keine Treffer", async () => {
    const home = freshHome();
    const bridge = await startBridge(home);
    const ui = await openPage(bridge);
    try {
      await ui.page.locator(".empty-state button").waitFor();
      await ui.page.keyboard.press("Control+f");
      await ui.page.locator(".search-field input").fill("gibtesnicht");
      await ui.page.locator(".empty-state h2", { hasText: "Keine Treffer" }).waitFor();
      assert.equal(await ui.page.locator(".empty-state button").count(), 0);
      // The query goes out 180 ms after typing, behind the start's own view statistics.
      await until(async () => (await bridge.commands()).filter((c) => c === "asset_stats").length >= 2, { what: "asset_stats of the query" });
      assert.equal(await ui.page.locator(".empty-state h2").innerText(), "Keine Treffer");
    } finally {
      await ui.close();
      bridge.stop();
      home.cleanup();
    }
  });

  it("a palette accent that is no colour keeps the default on the primary buttons", async () => {
    const ui = await openPage(bridge, { storage: { "lumarko-color-palette-v1": JSON.stringify({ accent: "red", sidebar: "#101820" }) } });
    try {
      const button = ui.page.locator(".empty-state button");
      await button.waitFor();
      assert.equal(await button.evaluate((b) => getComputedStyle(b).backgroundColor), "rgb(40, 111, 168)");
      assert.equal(await ui.page.locator(".source-pane").evaluate((e) => getComputedStyle(e).backgroundColor), "rgb(16, 24, 32)");
    } finally {
      await ui.close();
    }
  });
});
