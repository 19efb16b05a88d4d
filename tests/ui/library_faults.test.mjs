// What a photographer met in the library view: keywords confirmed with Enter or left unsaved, a
// search the core cannot read, cards whose picture failed beside those that have one, effect
// shortcuts after a click on the original again, a reorder among a collection's subcollection
// members, and the uninstaller's tick at 1440 × 900.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, pageCore, settleStart, startBridge, until, untilQuiet } from "./harness.mjs";

const jpeg = (path, colour) =>
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:size=160x120`, "-frames:v", "1", path]);

describe("library view faults", () => {
  let home, bridge, ui, page, ids;
  const core = (cmd, args) => pageCore(page, cmd, args);
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd).map((e) => e.args);
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const focusCard = async (name) => {
    await card(name).click({ position: { x: 12, y: 12 } });
    await until(async () => (await card(name).getAttribute("class")).includes("focused"), { what: `${name} focused` });
  };
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const restart = async (storage) => {
    if (storage) await page.evaluate((s) => Object.entries(s).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
    await bridge.clear();
    await page.reload();
    await settleStart(ui, bridge);
    await expectNoMessage(page);
    await page.locator(".asset-card[data-asset-id]").first().waitFor();
  };

  before(async () => {
    home = freshHome();
    const fotos = join(home.env.HOME, "Fotos");
    mkdirSync(fotos, { recursive: true });
    for (const [name, colour] of [["a.jpg", "red"], ["b.jpg", "green"], ["c.jpg", "blue"], ["d.jpg", "white"]]) jpeg(join(fotos, name), colour);
    writeFileSync(join(fotos, "kaputt.jpg"), "kein JPEG");
    bridge = await startBridge(home);
    await bridge.clear();
    ui = await openPage(bridge, { viewport: { width: 1440, height: 900 }, storage: { "lumarko-sort:source": "name_asc" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(fotos);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await untilQuiet(bridge);
    ids = {};
    for (const n of ["a", "b", "c", "d"]) [ids[n]] = await core("list_asset_ids", { query: `${n}.jpg`, sortOrder: "name_asc" });
    await restart();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("saves keywords confirmed with Enter, and those left in the field when another card is clicked", async () => {
    await focusCard("a.jpg");
    await page.locator(".target-tabs button", { hasText: "Info" }).click();
    const tags = page.getByLabel("Tags", { exact: true });
    await tags.fill("Wolken, Sturm; Ärzte");
    await tags.press("Enter");
    const words = async (id) => ((await core("asset_data", { id }))?.keywords ?? "").split(/\s*[,;]\s*/).filter(Boolean);
    await until(async () => JSON.stringify(await words(ids.a)) === JSON.stringify(["Wolken", "Sturm", "Ärzte"]), { what: "keywords of a.jpg" })
      .catch(async (e) => {
        throw new Error(`${e.message}: ${JSON.stringify(await words(ids.a))}`);
      });
    await page.screenshot({ path: artifact("library-faults-keywords-enter") });

    await focusCard("b.jpg");
    await tags.fill("Nebel");
    // Leaving the field for another card keeps what was typed, for the card it was typed for.
    await focusCard("c.jpg");
    await until(async () => JSON.stringify(await words(ids.b)) === '["Nebel"]', { what: "keywords of b.jpg" });
    assert.deepEqual(await words(ids.c), []);
  });

  it("says where the results would be that a search cannot be read", async () => {
    await page.keyboard.press("Control+f");
    const search = page.locator(".toolbar input").first();
    await search.fill("* kamera");
    const empty = page.locator(".empty-state");
    await until(async () => (await empty.locator("h2, h3, strong").first().textContent().catch(() => "")) === "Suche nicht lesbar", { what: "the refusal" });
    assert.match(await empty.textContent(), /Nach kamera fehlt ein Suchwert/);
    await page.screenshot({ path: artifact("library-faults-search-refused") });
    await search.fill("");
    await page.keyboard.press("Escape");
    await page.locator(".asset-card[data-asset-id]").first().waitFor();
  });

  it("says 'Keine Vorschau' only on the card whose picture failed", async () => {
    await restart();
    await until(async () => (await page.locator(".asset-card img.thumbnail").count()) === 4, { what: "four pictures" });
    const failed = card("kaputt.jpg").locator(".thumbnail.placeholder");
    await until(async () => (await failed.getAttribute("class") ?? "").includes("preview-failed"), { what: "the failed card" });
    assert.equal(await failed.textContent(), "Keine Vorschau");
    assert.equal(await page.locator(".asset-card .thumbnail.placeholder", { hasText: "Keine Vorschau" }).count(), 1);
    await page.locator(".grid-viewport").screenshot({ path: artifact("library-faults-failed-card") });
  });

  it("runs an effect shortcut on the card clicked last, not on the copy an earlier run selected", async () => {
    const scale = (id, shortcut, width) => ({
      id, name: `Breite ${width}`, shortcut, saveIntermediate: false, steps: [{ id: `${id}-step`, type: "scale", mode: "width", width, height: 1600 }],
    });
    await core("save_user_effect_presets", { presets: [scale("schmal", "1", 120), scale("schmaler", "2", 100)] });
    await restart();
    await focusCard("a.jpg");
    await page.keyboard.press("Control+1");
    await until(async () => /^Effekt „Breite 120“: 1 fertig, 0 Fehler · .* · jetzt ausgewählt$/.test(await status()), { what: "the first run" });
    // The copy is selected, and the status line says so; its card may come a moment after the line.
    await until(async () => (await page.locator(".asset-card.selected").count()) === 1, { what: "the copy selected" });
    await page.screenshot({ path: artifact("library-faults-effect-copy-selected") });
    await focusCard("a.jpg");
    await page.keyboard.press("Control+2");
    await until(async () => (await calls("scale_image_asset")).length === 2, { what: "the second run" });
    const [first, second] = await calls("scale_image_asset");
    assert.deepEqual([first.assetId, second.assetId], [ids.a, ids.a]);
    await until(async () => /^Effekt „Breite 100“: 1 fertig/.test(await status()), { what: "the second run's end" });
    await page.screenshot({ path: artifact("library-faults-effect-on-clicked") });
  });

  it("reorders among a collection's own members with its subcollections shown, and keeps the switch", async () => {
    const urlaub = await core("create_collection", { name: "Urlaub", parentId: null });
    const spanien = await core("create_collection", { name: "Spanien", parentId: urlaub });
    await core("add_assets_to_collection", { nodeId: urlaub, assetIds: [ids.a, ids.b] });
    await core("add_assets_to_collection", { nodeId: spanien, assetIds: [ids.c] });
    await restart();
    await page.locator(".collection-sidebar .tree-row", { has: page.locator(".tree-name", { hasText: /^Urlaub$/ }) }).click();
    await until(async () => (await page.locator(".asset-card[data-asset-id]").count()) === 3, { what: "Urlaub with Spanien" });
    const switchText = () => page.locator(".collection-sidebar button.option-row", { hasText: "Mit Untersammlungen" }).textContent();
    const before = await switchText();
    assert.match(before, /an$/);
    const centre = async (name) => {
      const b = await card(name).boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2, w: b.width };
    };
    const dragOnto = async (from, to, drop) => {
      const f = await centre(from);
      const t = await centre(to);
      await page.mouse.move(f.x, f.y);
      await page.mouse.down();
      await page.mouse.move(t.x - t.w / 4, t.y, { steps: 10 });
      await sleep(300);
      await page.mouse.move(t.x - t.w / 4 + 2, t.y, { steps: 2 });
      const marked = (await card(to).getAttribute("class")).includes("reorder-target");
      if (drop) await page.mouse.up();
      return marked;
    };
    // A member of "Spanien" is no place in Urlaub's own order: no mark, and a drop does nothing.
    assert.equal(await dragOnto("a.jpg", "c.jpg", false), false);
    await page.screenshot({ path: artifact("library-faults-subcollection-no-target") });
    await page.mouse.up();
    await sleep(500);
    assert.equal(await page.getByRole("dialog").count(), 0);
    assert.deepEqual(await calls("reorder_assets"), []);
    // Among its own members the reorder works, and the switch stays as it was.
    assert.equal(await dragOnto("b.jpg", "a.jpg", true), true);
    await until(async () => (await calls("reorder_assets")).length === 1, { what: "the reorder" });
    assert.deepEqual((await calls("reorder_assets"))[0], { nodeId: urlaub, assetIds: [ids.b], targetAssetId: ids.a, placeAfter: false });
    await until(async () => (await status()) === "Reihenfolge gespeichert", { what: "the saved order" });
    assert.equal(await switchText(), before);
    assert.equal(await page.getByRole("dialog").count(), 0);
    await page.screenshot({ path: artifact("library-faults-subcollection-reordered") });
  });

  it("keeps the uninstaller's tick beside its buttons at 1440 × 900", async () => {
    await bridge.menu("uninstall");
    const un = page.getByRole("dialog", { name: "Lumarko deinstallieren" });
    await un.locator(".uninstall-paths").first().waitFor();
    const tick = un.getByRole("checkbox", { name: /Ich habe die Liste geprüft/ });
    const box = await tick.boundingBox();
    const footer = await un.locator("footer").boundingBox();
    assert.ok(box.y >= footer.y && box.y + box.height <= footer.y + footer.height, `tick at ${box.y}, footer ${footer.y}…${footer.y + footer.height}`);
    assert.ok(box.y + box.height <= 900, "tick within the window");
    const go = un.getByRole("button", { name: /App beenden und in den Papierkorb verschieben/ });
    assert.ok(await go.isDisabled());
    await tick.check();
    assert.ok(await go.isEnabled());
    await page.screenshot({ path: artifact("library-faults-uninstall-tick") });
    await un.getByRole("button", { name: "Abbrechen" }).click();
  });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
