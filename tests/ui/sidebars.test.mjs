// The sidebars in a real browser against the core: the folder tree with its keys, menu, rename
// and drag, the time and place trees, the collection tree with its forms, drops, moves and undo,
// and files dropped from the file manager.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, pageInvoke, settleStart, startBridge, until } from "./harness.mjs";

function jpeg(path, date, colour) {
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:size=64x48`, "-frames:v", "1", path]);
  execFileSync("exiftool", ["-q", "-overwrite_original", `-DateTimeOriginal=${date}`, path]);
}

describe("sidebars", () => {
  let home, bridge, ui, page, bilder;
  const sent = async (name) => (await bridge.timeline()).filter((e) => e.cmd === name);
  const status = () => page.locator(".status-detail").inputValue();
  const title = () => page.locator(".workspace-title").textContent();
  const row = (path) => page.locator(`.tree-row[data-folder-path="${path}"]`);
  const invoke = (cmd, args) => pageInvoke(page, cmd, args);
  const pressPrimary = (key) => page.keyboard.press(`Control+${key}`);

  before(async () => {
    home = freshHome();
    bilder = join(home.env.HOME, "Bilder");
    for (const d of ["Reisen/2024", "Familie/Weihnachten"]) mkdirSync(join(bilder, d), { recursive: true });
    jpeg(join(bilder, "Reisen/r1.jpg"), "2024:06:10 10:00:00", "red");
    jpeg(join(bilder, "Reisen/r2.jpg"), "2024:06:03 10:00:00", "green");
    jpeg(join(bilder, "Reisen/2024/r3.jpg"), "2024:05:31 10:00:00", "blue");
    jpeg(join(bilder, "Reisen/2024/r4.jpg"), "2024:05:02 10:00:00", "yellow");
    jpeg(join(bilder, "Familie/f1.jpg"), "2023:12:25 10:00:00", "white");
    jpeg(join(bilder, "Familie/Weihnachten/f2.jpg"), "2023:12:24 10:00:00", "gray");
    bridge = await startBridge(home);
    await bridge.clear();
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page.locator(".empty-state button").click();
    await page.locator(".asset-card[data-asset-id]").nth(5).waitFor({ timeout: 60000 });
    await until(async () => (await page.locator(".source-pane .folder-controls .tree-row.root").textContent()) === "Alle Ordner6", { what: "all six counted" });
    await expectNoMessage(page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("folder tree: counts, activation, Up/Down and the menu kept inside the window", async () => {
    await page.screenshot({ path: artifact("sidebar-folders") });
    // The first folders come collapsed; the twist opens the root.
    await row(bilder).locator(".tree-twist").click();
    assert.match(await row(join(bilder, "Reisen")).textContent(), /Reisen4$/);
    await bridge.clear();
    await row(join(bilder, "Reisen")).click();
    await until(async () => (await title()) === "Reisen", { what: "title Reisen" });
    assert.deepEqual((await sent("folder_is_available")).map((e) => e.args.path), [join(bilder, "Reisen")]);
    await until(async () => (await sent("list_assets")).some((e) => e.args.folderPath === join(bilder, "Reisen")), { what: "list of Reisen" });

    const focused = () => page.evaluate(() => [document.activeElement?.textContent, document.activeElement?.matches(":focus-visible")]);
    await page.locator(".source-pane .folder-controls .tree-row.root").focus();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await focused(), ["▾Bilder6", true]);
    await row("__catalog_trash__").focus();
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await focused(), ["♲ Papierkorb0", true]);

    const { width, height } = page.viewportSize();
    await row(join(bilder, "Reisen")).evaluate((r, [x, y]) => {
      r.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }));
    }, [width - 4, height - 4]);
    const menu = page.locator(".grid-context-menu");
    await menu.waitFor();
    await page.screenshot({ path: artifact("sidebar-folder-menu") });
    const box = await menu.boundingBox();
    assert.ok(box.x <= width - 238 && box.y <= height - 320 && box.x > width / 2 && box.y > 100, JSON.stringify(box));
    assert.equal(await menu.getByRole("menuitem").first().textContent(), "Aktualisieren");
    // Watching the folder marks its row.
    await menu.getByText("Ordner überwachen").click();
    await row(join(bilder, "Reisen")).locator(".folder-watch-dot").waitFor();
    await expectNoMessage(page);
  });

  it("renames inline once, undoes with the collapsed child kept, refuses a bad name and moves by drag", async () => {
    const familie = join(bilder, "Familie");
    const collapsed = () => page.evaluate(() => JSON.parse(localStorage.getItem("lumarko-collapsed-folder-paths") ?? "[]"));
    await row(familie).click({ button: "right" });
    await page.locator(".grid-context-menu").getByText("Unterordner einklappen").click();
    assert.ok((await collapsed()).includes(join(familie, "Weihnachten")));
    await bridge.clear();
    await row(familie).dblclick();
    const input = page.locator(".tree-rename-input");
    await input.fill("  Familie 2 ");
    await input.press("Enter");
    await until(async () => (await status()) === "Ordner umbenannt: Familie 2", { what: "renamed" });
    assert.deepEqual((await sent("rename_source_folder")).map((e) => e.args), [{ path: familie, name: "Familie 2" }]);
    assert.ok(existsSync(join(bilder, "Familie 2/Weihnachten/f2.jpg")));
    assert.ok((await collapsed()).includes(join(bilder, "Familie 2/Weihnachten")));
    await page.locator(".asset-card").first().click({ position: { x: 2, y: 2 } });
    await pressPrimary("z");
    await until(async () => existsSync(join(familie, "f1.jpg")) && (await row(familie).count()) === 1, { what: "renamed back" });
    assert.ok((await collapsed()).includes(join(familie, "Weihnachten")));

    await row(familie).dblclick();
    await input.fill(".x");
    await input.press("Enter");
    await until(async () => (await page.locator(".message-dialog-text").inputValue().catch(() => "")).includes("Ordnername ist nicht gültig"), { what: "refusal" });
    await dismissMessages(page, [/Ordnername ist nicht gültig/]);
    assert.deepEqual(readdirSync(bilder).sort(), ["Familie", "Reisen"]);
    assert.equal(await row(familie).count(), 1);

    const centre = async (path) => {
      const b = await row(path).boundingBox();
      return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    };
    const dragTo = async (from, to) => {
      const a = await centre(from);
      const b = await centre(to);
      await page.mouse.move(a.x, a.y);
      await page.mouse.down();
      await page.mouse.move(a.x, a.y + 6, { steps: 2 });
      await page.mouse.move(b.x, b.y, { steps: 6 });
      const marked = await row(to).evaluate((r) => r.classList.contains("drop-target"));
      await page.mouse.up();
      return marked;
    };
    await bridge.clear();
    const twist = row(join(bilder, "Reisen")).locator(".tree-twist");
    if ((await twist.textContent()) === "▸") await twist.click();
    assert.equal(await dragTo(join(bilder, "Reisen"), join(bilder, "Reisen/2024")), false);
    assert.equal(await dragTo(join(bilder, "Reisen"), join(bilder, "Reisen")), false);
    assert.equal((await sent("move_source_folder")).length, 0);
    assert.equal(await dragTo(familie, join(bilder, "Reisen")), true);
    await until(async () => (await sent("move_source_folder")).length === 1, { what: "folder move" });
    assert.deepEqual((await sent("move_source_folder"))[0].args, { path: familie, targetParent: join(bilder, "Reisen") });
    await until(async () => existsSync(join(bilder, "Reisen/Familie/f1.jpg")) && (await status()) === "Ordner verschoben: Familie → Reisen", { what: "moved" });
    await pressPrimary("z");
    await until(async () => existsSync(join(familie, "f1.jpg")) && (await row(familie).count()) === 1, { what: "moved back" });
  });

  it("time tree loads after 200 ms, lists a day by capture time and steps to the next month; places re-hang", async () => {
    await bridge.clear();
    const clicked = Date.now();
    await page.locator(".nav-tabs button", { hasText: "Zeit" }).click();
    await until(async () => (await sent("list_time_buckets")).length > 0, { what: "time buckets" });
    assert.ok(Date.now() - clicked >= 190);
    const day = (key) => page.locator(`.tree-row[data-time-key="${key}"]`);
    await page.locator(".time-tree .tree-row", { hasText: "2024" }).first().waitFor();
    await page.evaluate(() => {
      localStorage.removeItem("lumarko-collapsed-time-keys");
    });
    for (const key of ["2024", "2024-06"]) if ((await day(key).locator(".tree-twist").textContent()) === "▸") await day(key).locator(".tree-twist").click();
    await bridge.clear();
    await day("2024-06-03").click();
    await until(async () => (await sent("list_assets")).some((e) => e.args.timeKey === "2024-06-03" && e.args.sortOrder === "captured_asc"), { what: "day list" });
    await day("2024-06-03").focus();
    await page.keyboard.press("Shift+ArrowDown");
    await until(async () => (await day("2024-05-31").count()) === 1 && (await day("2024-05-31").evaluate((r) => r.classList.contains("active") && document.activeElement === r)), { what: "next month's first day" });
    await page.screenshot({ path: artifact("sidebar-time") });

    const ids = await invoke("list_asset_ids", { query: "", folderPath: join(bilder, "Reisen"), includeSubfolders: false, sortOrder: "name_asc", maxResults: null });
    assert.equal((await invoke("set_asset_location_addresses", { assetIds: ids.reply, address: "Deutschland › Köln" })).ok, true);
    await page.locator(".nav-tabs button", { hasText: "Orte" }).click();
    const place = (label) => page.locator(".place-tree .tree-row", { hasText: label });
    await place("Köln").waitFor();
    const indent = (label) => place(label).evaluate((r) => r.style.paddingLeft);
    assert.deepEqual([await indent("Deutschland"), await indent("Köln")], ["8px", "26px"]);
    await place("Köln").click({ button: "right" });
    await page.locator(".grid-context-menu").getByText("Andere Orte ausblenden").click();
    await until(async () => (await page.locator(".place-tree .tree-row").count()) === 1, { what: "only Köln" });
    assert.equal(await indent("Köln"), "8px");
    await page.screenshot({ path: artifact("sidebar-places") });
  });

  it("collections: create with the selection, drops, a move with undo, delete with rebuild and a refused create", async () => {
    await page.locator(".nav-tabs button", { hasText: "Ordner" }).click();
    await page.locator(".source-pane .folder-controls .tree-row.root").click();
    await until(async () => (await title()) === "Alle Ordner", { what: "all folders" });
    const cards = page.locator(".asset-card[data-asset-id]");
    await cards.nth(5).waitFor();
    for (const i of [0, 1]) await cards.nth(i).locator(".selection-toggle").click();
    await until(async () => (await page.locator(".asset-card.selected").count()) === 2, { what: "two selected" }).catch(() => {});
    await bridge.clear();
    await page.getByTitle("Neue Sammlung; mit Shift als Untersammlung").click();
    await page.getByPlaceholder("Name der Sammlung").fill("Urlaub");
    await page.locator(".sidebar-create button", { hasText: "✓" }).click();
    const collection = (name) => page.locator(".collection-tree .tree-row", { hasText: name });
    await until(async () => (await collection("Urlaub").count()) === 1 && (await collection("Urlaub").textContent()) === "Urlaub2", { what: "Urlaub 2" });
    assert.deepEqual((await sent("create_collection")).map((e) => e.args), [{ name: "Urlaub", parentId: null }]);
    assert.equal((await sent("add_assets_to_collection")).length, 1);
    await until(async () => (await collection("Urlaub").getAttribute("class")).includes("active"), { what: "Urlaub active" });

    // A card of the folders dropped on the collection row.
    await page.locator(".source-pane .folder-controls .tree-row.root").click();
    await until(async () => (await title()) === "Alle Ordner", { what: "back to folders" });
    const card = await cards.nth(4).boundingBox();
    const target = await collection("Urlaub").boundingBox();
    await page.mouse.move(card.x + card.width / 2, card.y + card.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + 30, target.y + target.height / 2, { steps: 10 });
    await page.mouse.up();
    await until(async () => (await status()) === "1 Medium zu „Urlaub“ hinzugefügt", { what: "added" });

    await page.getByTitle("Neue Sammlung; mit Shift als Untersammlung").click();
    await page.getByPlaceholder("Name der Sammlung").fill("Zweite");
    await page.getByPlaceholder("Name der Sammlung").press("Enter");
    await collection("Zweite").waitFor();
    const order = () => page.locator(".collection-tree .tree-row .tree-name").allTextContents();
    assert.deepEqual(await order(), ["Urlaub", "Zweite"]);
    await bridge.clear();
    const from = await collection("Zweite").boundingBox();
    const onto = await collection("Urlaub").boundingBox();
    await page.mouse.move(from.x + 30, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + 30, onto.y + onto.height * 0.15, { steps: 8 });
    assert.equal(await page.locator(".collection-drag-badge").textContent(), "Sammlung: Zweite");
    assert.match(await collection("Urlaub").getAttribute("class"), /drop-before/);
    await page.screenshot({ path: artifact("sidebar-collection-drag") });
    await page.mouse.up();
    await until(async () => JSON.stringify(await order()) === JSON.stringify(["Zweite", "Urlaub"]), { what: "moved before" });
    assert.equal((await sent("move_collection_at"))[0].args.placement, "before");
    await page.locator(".workspace").click({ position: { x: 5, y: 5 } });
    await pressPrimary("z");
    await until(async () => JSON.stringify(await order()) === JSON.stringify(["Urlaub", "Zweite"]), { what: "order restored" });

    await collection("Urlaub").click({ button: "right" });
    await page.locator(".grid-context-menu").getByText("Löschen …").click();
    const confirm = page.getByRole("dialog", { name: "Sammlung wirklich löschen ?" });
    await confirm.getByRole("button", { name: "Löschen" }).click();
    await until(async () => (await collection("Urlaub").count()) === 0, { what: "deleted" });
    await pressPrimary("z");
    await until(async () => (await collection("Urlaub").count()) === 1 && (await collection("Urlaub").textContent()) === "Urlaub3", { what: "rebuilt" });

    await page.evaluate(() => (window.__failNow = { create_collection: "Sammlung konnte nicht angelegt werden" }));
    await page.getByTitle("Neue Sammlung; mit Shift als Untersammlung").click();
    await page.getByPlaceholder("Name der Sammlung").fill("Urlaub");
    await page.getByPlaceholder("Name der Sammlung").press("Enter");
    await until(async () => (await page.locator(".message-dialog-text").inputValue().catch(() => "")) === "Sammlung konnte nicht angelegt werden", { what: "refusal" });
    await dismissMessages(page, ["Sammlung konnte nicht angelegt werden"]);
    assert.equal(await page.getByPlaceholder("Name der Sammlung").inputValue(), "Urlaub");
    await page.evaluate(() => delete window.__failNow);
    await page.getByTitle("Abbrechen").click();
  });

  it("file drops: refused outside a folder's grid, moved and imported into the active folder", async () => {
    const outside = join(home.env.HOME, "Downloads");
    mkdirSync(outside);
    const file = join(outside, "neu.jpg");
    jpeg(file, "2024:07:01 10:00:00", "purple");
    // The grid is mounted afresh for every view, so its box is read once it stands.
    const centreOf = async (selector) => {
      const b = await until(() => page.locator(selector).boundingBox().catch(() => null), { what: selector });
      return { x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height / 2) };
    };
    await page.locator(".nav-tabs button", { hasText: "Zeit" }).click();
    await page.locator(".grid-viewport").waitFor();
    const p = await centreOf(".grid-viewport");
    await bridge.clear();
    await bridge.dragDrop({ type: "drop", paths: [file], position: p });
    await until(async () => (await status()) === "Zum Verschieben bitte einen einzelnen Source-Ordner öffnen und die Datei ins Grid ziehen.", { what: "hint" });
    assert.equal((await sent("move_file_to_folder_resolved")).length, 0);
    assert.ok(existsSync(file));

    await page.locator(".nav-tabs button", { hasText: "Ordner" }).click();
    await row(join(bilder, "Reisen")).click();
    await until(async () => (await title()) === "Reisen", { what: "Reisen" });
    const q = await centreOf(".grid-viewport");
    await bridge.dragDrop({ type: "enter", paths: [file], position: q });
    await until(() => page.locator(".grid-viewport").evaluate((g) => g.classList.contains("external-drop-target")), { what: "drop mark" });
    await bridge.clear();
    await bridge.dragDrop({ type: "drop", paths: [file], position: q });
    const dialog = page.getByRole("dialog", { name: "Dateien in Ordner verschieben" });
    await dialog.getByRole("button", { name: "Verschieben und importieren" }).click();
    await until(() => existsSync(join(bilder, "Reisen/neu.jpg")), { what: "moved file" });
    const moves = await sent("move_file_to_folder_resolved");
    assert.deepEqual(moves[0].args, { assetId: null, sourcePath: file, targetFolder: join(bilder, "Reisen"), action: "ask" });
    await until(async () => (await sent("start_thumbnail_backfill")).length > 0, { what: "thumbnail backfill" });
    assert.ok(!existsSync(file));
    assert.deepEqual(ui.errors.filter((e) => !e.includes("404")), []);
  });
});
