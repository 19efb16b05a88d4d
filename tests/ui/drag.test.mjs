// Dragging cards in a real browser: a short press stays a click, a drag shows its badge and the
// reorder mark in an active folder, and its drop stores the folder's own order.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { dismissMessages, freshHome, openPage, settleStart, startBridge, until, untilQuiet } from "./harness.mjs";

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
    await dismissMessages(ui.page);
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
});
