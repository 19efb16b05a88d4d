// Dragging cards in a real browser: a short press stays a click, a drag shows its badge and the
// reorder mark in an active folder, and its drop stores the folder's or the collection's own order.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, freshHome, openPage, pageCore, settleStart, startBridge, until, untilQuiet } from "./harness.mjs";

describe("dragging cards", () => {
  let home, bridge, ui, folder;
  const centre = async (i) => {
    const b = await ui.page.locator(".asset-card").nth(i).boundingBox();
    return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width };
  };

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=48x32:rate=25", "-frames:v", "4", join(folder, "b%03d.png")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge, { storage: { "lumarko-active-folder-path": folder } });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    await ui.page.locator(".asset-card[data-asset-id]").nth(3).waitFor({ timeout: 60000 });
    await untilQuiet(bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("a press that moves less than 7 px is a click that focuses the card", async () => {
    const a = await centre(1);
    await ui.page.mouse.move(a.x, a.y);
    await ui.page.mouse.down();
    await ui.page.mouse.move(a.x + 4, a.y + 4);
    await ui.page.mouse.up();
    await until(() => ui.page.locator(".asset-card").nth(1).evaluate((c) => c.classList.contains("focused")), { what: "focus" });
    assert.equal(await ui.page.locator(".image-drag-badge").count(), 0);
  });

  it("a drag marks the card under the pointer, and its drop stores the new order", async () => {
    const cardIds = () => ui.page.locator(".asset-card[data-asset-id]").evaluateAll((cs) => cs.map((c) => c.dataset.assetId));
    const ids = await cardIds();
    const from = await centre(0);
    const to = await centre(2);
    await ui.page.mouse.move(from.x, from.y);
    await ui.page.mouse.down();
    await ui.page.mouse.move(to.x + to.w / 4, to.y, { steps: 8 });
    assert.equal(await ui.page.locator(".image-drag-badge").textContent(), "1 Datei");
    assert.match(await ui.page.locator(".asset-card").nth(2).getAttribute("class"), /reorder-target after/);
    await ui.page.mouse.up();
    assert.equal(await ui.page.locator(".image-drag-badge").count(), 0);
    const moved = [ids[1], ids[2], ids[0], ...ids.slice(3)];
    await until(async () => JSON.stringify(await cardIds()) === JSON.stringify(moved), { what: "new order" });
    assert.equal(await ui.page.locator(".status-detail").inputValue(), "Eigene Reihenfolge gespeichert");
    assert.equal(await ui.page.getByRole("dialog", { name: "Meldung" }).count(), 0);
    // The dragged card stays the current one in its new place.
    assert.equal(await ui.page.locator(".asset-card.focused").getAttribute("data-asset-id"), ids[0]);
    assert.deepEqual(ui.errors.filter((e) => !e.includes("404")), []);
  });

  it("in a collection shown with its subcollection a drop keeps its place, also after a reload; other drops say why", async () => {
    const page = ui.page;
    const cardIds = () => page.locator(".asset-card[data-asset-id]").evaluateAll((cs) => cs.map((c) => Number(c.dataset.assetId)));
    const status = () => page.locator(".status-detail").inputValue().catch(() => "");
    const [a, b, c, d] = (await cardIds()).slice(0, 4);
    const trip = await pageCore(page, "create_collection", { name: "Reise", parentId: null });
    const part = await pageCore(page, "create_collection", { name: "Etappe", parentId: trip });
    await pageCore(page, "add_assets_to_collection", { nodeId: trip, assetIds: [a, b, c] });
    await pageCore(page, "add_assets_to_collection", { nodeId: part, assetIds: [d] });
    const open = async () => {
      await bridge.clear();
      await page.reload();
      await settleStart(ui, bridge);
      await page.locator(`[data-collection-id="${trip}"]`).click();
      await until(async () => (await cardIds()).length === 4, { what: "the collection's cards" });
    };
    await open();
    const subs = page.locator(".option-row", { hasText: "Mit Untersammlungen" });
    assert.match(await subs.getAttribute("class"), /active/);
    const drag = async (from, to, after) => {
      const f = await centre(from);
      const t = await centre(to);
      await page.mouse.move(f.x, f.y);
      await page.mouse.down();
      await page.mouse.move(t.x + (after ? t.w / 4 : -t.w / 4), t.y, { steps: 8 });
      await page.mouse.up();
    };
    // The own members first in their order, the subcollection's after them.
    const shown = await cardIds();
    assert.equal(shown[3], d);
    await drag(0, 2, true);
    const moved = [shown[1], shown[2], shown[0], d];
    await until(async () => JSON.stringify(await cardIds()) === JSON.stringify(moved), { what: "the card where it was dropped" });
    await until(async () => (await status()) === "Reihenfolge gespeichert", { what: "the saved status" });
    assert.deepEqual(await pageCore(page, "list_collection_asset_order", { nodeId: trip }), moved.slice(0, 3));
    assert.match(await subs.getAttribute("class"), /active/);
    await open();
    assert.deepEqual(await cardIds(), moved);

    // A subcollection's card takes no place in the collection's order, and says so.
    await drag(0, 3, false);
    await until(async () => (await status()) === "Medien aus Untersammlungen lassen sich nur in ihrer eigenen Sammlung umsortieren", {
      what: "the subcollection's reason",
    });
    assert.deepEqual(await cardIds(), moved);

    // Two collections merged have no own order.
    await page.locator(`[data-collection-id="${part}"]`).click({ modifiers: ["Shift"] });
    // The cards are read in the same look that finds them there: the merged view may draw its grid
    // once more right after its title changes.
    let merged = [];
    await until(async () => (merged = await cardIds()).length === 4 && (await page.locator(".workspace-title").innerText()).includes("Etappe"), {
      what: "the merged view",
    });
    await drag(0, 1, true);
    await until(async () => (await status()) === "Zusammengeführte Sammlungen haben keine eigene Reihenfolge", { what: "the merged view's reason" });
    await page.screenshot({ path: artifact("drag-merged-collections-refused") });
    assert.deepEqual(await cardIds(), merged);
    assert.deepEqual(await pageCore(page, "list_collection_asset_order", { nodeId: trip }), moved.slice(0, 3));
  });
});
