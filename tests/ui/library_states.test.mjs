// The library view as a new user meets it, on a folder with subfolders and a few collections:
// what an empty collection or filter says, the 16:9 filter below a folder, a rename that types
// the extension, a second context menu at the same place, the export folder imported back, and
// titles that agree with the trees (search cleared, merged collections, undone deletion, a
// restored backup of a catalogue saved under a new name, the slideshow's "Aktuell").
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, pageCore, settleStart, startBridge, until } from "./harness.mjs";

const jpeg = (path, w, h, colour) =>
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `color=c=${colour}:size=${w}x${h}`, "-frames:v", "1", path]);

describe("library states", () => {
  let home, bridge, ui, page, fotos, ids;
  const sent = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const core = (cmd, args) => pageCore(page, cmd, args);
  const title = () => page.locator(".workspace-title").textContent();
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const empty = () => page.locator(".empty-state");
  const folderRow = (path) => page.locator(`.source-pane .tree-row[data-folder-path="${path}"]`);
  const collectionRow = (name) => page.locator(".collection-sidebar .collection-tree .tree-row", { has: page.locator(".tree-name", { hasText: new RegExp(`^${name}$`) }) });
  const topCollections = () =>
    page.locator(".collection-sidebar .collection-tree .tree-row").evaluateAll((rows) =>
      rows.filter((r) => parseFloat(r.style.paddingLeft || "8") <= 8).map((r) => r.querySelector(".tree-name").textContent));
  const filterClick = (label) => page.locator(".selection-actions button", { hasText: new RegExp(`^${label}$`) }).click({ modifiers: ["Control"] });
  const cards = () => page.locator(".asset-card[data-asset-id] .asset-name").allInnerTexts();
  const showFolder = async (path, name) => {
    await folderRow(path).click();
    await until(async () => (await title()) === name, { what: `title ${name}` });
  };
  const showCollection = async (name) => {
    await collectionRow(name).click();
    await until(async () => (await title()) === name, { what: `collection ${name}` });
  };
  // Reloads the page so it lists what the core was told directly; each test starts so, whatever
  // the one before left behind.
  const restart = async () => {
    await bridge.clear();
    await page.reload();
    await settleStart(ui, bridge);
    await expectNoMessage(page);
  };

  before(async () => {
    home = freshHome();
    fotos = join(home.env.HOME, "Fotos");
    for (const d of ["2008 Frühling", "Tiere"]) mkdirSync(join(fotos, d), { recursive: true });
    jpeg(join(fotos, "oben.jpg"), 200, 200, "white");
    jpeg(join(fotos, "kaputt.jpg"), 64, 48, "gray");
    jpeg(join(fotos, "2008 Frühling/a.jpg"), 300, 200, "red");
    jpeg(join(fotos, "2008 Frühling/b.jpg"), 300, 200, "blue");
    jpeg(join(fotos, "Tiere/Elefanten.jpg"), 384, 216, "green");
    bridge = await startBridge(home);
    await bridge.clear();
    ui = await openPage(bridge, { viewport: { width: 1400, height: 900 }, storage: { "lumarko-folder-default-collapse-v1": "1", "lumarko-sort:source": "name_asc" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(fotos);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await until(async () => (await page.locator(".progress-stack .progress-panel").count()) === 0, { what: "jobs ended", timeout: 60000 });
    const id = async (name) => (await core("list_asset_ids", { query: name, sortOrder: "name_asc" }))[0];
    ids = { a: await id("a.jpg"), b: await id("b.jpg"), elefant: await id("Elefanten"), oben: await id("oben") };
    const make = (name, parentId = null) => core("create_collection", { name, parentId });
    const fill = (nodeId, assetIds) => core("add_assets_to_collection", { nodeId, assetIds });
    await fill(await make("2008 Frühling"), [ids.a, ids.b]);
    await make("Leer");
    const reisen = await make("Reisen");
    await fill(await make("Italien", reisen), [ids.a]);
    await fill(await make("Stürme"), [ids.elefant]);
    await fill(await make("Lieblinge"), [ids.oben, ids.a]);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("an empty collection, a parent without its subcollections and an empty filter say what is empty", async () => {
    await restart();
    const heading = () => empty().locator("h2").textContent();
    await showCollection("Leer");
    await until(async () => (await heading()) === "Diese Sammlung ist leer", { what: "the empty collection" });
    assert.match(await empty().innerText(), /Medien aus dem Raster auf die Sammlung ziehen/);
    await page.screenshot({ path: artifact("library-empty-collection") });

    await showCollection("Reisen");
    await page.locator(".collection-sidebar .option-row").click();
    await until(async () => (await empty().count()) === 1 && (await heading()) === "Diese Sammlung ist leer", { what: "the parent alone" });
    assert.match(await empty().innerText(), /Sie enthält selbst keine Medien\. Mit Untersammlungen an zeigt auch die Medien ihrer Untersammlungen\./);
    await page.screenshot({ path: artifact("library-empty-parent-collection") });
    await page.locator(".collection-sidebar .option-row").click();
    await page.locator(".asset-card[data-asset-id]").first().waitFor();

    await showFolder(join(fotos, "2008 Frühling"), "2008 Frühling");
    await page.locator(".asset-card[data-asset-id]").first().waitFor();
    await filterClick("16:9");
    await until(async () => (await empty().count()) === 1, { what: "the empty filter" });
    assert.equal(await heading(), "Keine Treffer");
    assert.equal(await empty().locator("p").textContent(),
      "Kein Medium in diesem Ordner und seinen Unterordnern passt zum Filter „16:9“. Strg-Klick auf den Filter in der Statusleiste hebt ihn auf.");
    assert.equal(await empty().locator("button").count(), 0);
    await page.screenshot({ path: artifact("library-empty-filter") });
    await filterClick("16:9");
    await page.locator(".asset-card[data-asset-id]").first().waitFor();
    // The text of an empty catalogue never came up on a catalogue that holds five files.
    assert.ok(!(await page.evaluate(() => window.__rootTexts.some((t) => t.includes("Der Katalog ist noch leer") && t.includes("Gesamt: 5")))));
  });

  it("the 16:9 filter below a folder follows „Mit Unterordnern“", async () => {
    await restart();
    await showFolder(fotos, "Fotos");
    await page.locator(".asset-card[data-asset-id]").nth(4).waitFor();
    await bridge.clear();
    await filterClick("16:9");
    await until(async () => JSON.stringify(await cards()) === '["Elefanten.jpg"]', { what: "the picture below the folder" });
    const asked = (await sent("list_assets")).pop().args;
    assert.deepEqual([asked.folderPath, asked.includeSubfolders, asked.aspectRatios], [fotos, true, ["16:9"]]);
    assert.match(await page.locator(".toolbar-counts").textContent(), /^1 Datei/);
    await page.screenshot({ path: artifact("library-aspect-filter-subfolders") });

    // With the switch off, only the folder's own files count.
    await page.locator(".source-pane .folder-controls .option-row").click();
    await until(async () => (await empty().count()) === 1, { what: "no 16:9 picture directly in the folder" });
    assert.match(await empty().locator("p").textContent(), /^Kein Medium direkt in diesem Ordner passt zum Filter „16:9“\./);
    await page.locator(".source-pane .folder-controls .option-row").click();
    await filterClick("16:9");
    await page.locator(".asset-card[data-asset-id]").nth(4).waitFor();
  });

  it("a typed extension equal to the file's own is not added again", async () => {
    await restart();
    await showFolder(fotos, "Fotos");
    await page.locator(".asset-card", { hasText: "kaputt.jpg" }).click({ button: "right", position: { x: 60, y: 30 } });
    await page.locator(".grid-context-menu button", { hasText: "Umbenennen …" }).click();
    const prompt = page.getByRole("dialog", { name: "Medium umbenennen" });
    assert.equal(await prompt.locator("input").inputValue(), "kaputt");
    await prompt.locator("input").fill("halb kaputt.jpg");
    await prompt.getByRole("button", { name: "Umbenennen" }).click();
    await until(async () => (await cards()).includes("halb kaputt.jpg"), { what: "the renamed card" });
    assert.deepEqual(readdirSync(fotos).filter((f) => f.includes("kaputt")), ["halb kaputt.jpg"]);
    assert.equal(await status(), "Medium umbenannt: halb kaputt.jpg");
    await page.locator(".asset-card", { hasText: "halb kaputt.jpg" }).screenshot({ path: artifact("library-renamed-card") });
  });

  it("a second menu opened where the first one was answers its first hover and click", async () => {
    await restart();
    await showFolder(fotos, "Fotos");
    const card = page.locator(".asset-card", { hasText: "oben.jpg" });
    await card.click({ button: "right", position: { x: 70, y: 50 } });
    await page.locator(".grid-context-menu button", { hasText: /^Kopieren/ }).click();
    await until(async () => (await status()) === "Dateien kopieren wird unter Linux noch nicht unterstützt.", { what: "the first entry's notice" });
    // An entry that called a command leaves its shield behind.
    assert.equal(await page.locator(".grid-context-click-shield").count(), 1);

    // Just above and left of where the first menu began, so the new one covers its place.
    const at = await card.boundingBox();
    await page.mouse.click(at.x + 55, at.y + 35, { button: "right" });
    const menu = page.locator(".grid-context-menu");
    await menu.waitFor();
    assert.equal(await page.locator(".grid-context-click-shield").count(), 0);
    const entry = menu.locator("button", { hasText: "Öffnen mit" });
    const box = await entry.boundingBox();
    assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".grid-context-menu"), [box.x + box.width / 2, box.y + box.height / 2]), true);
    await entry.hover();
    await page.locator(".context-submenu-portal button").first().waitFor({ timeout: 3000 });
    await page.screenshot({ path: artifact("library-second-menu") });
    await bridge.clear();
    await menu.locator("button", { hasText: /^Kopieren/ }).click();
    await until(async () => (await sent("copy_asset_file")).length === 1, { what: "the second menu's first click" });
    if (await page.locator(".grid-context-click-shield").count()) await page.locator(".grid-context-click-shield").click();
  });

  it("the export folder is imported back as a new tree", async () => {
    await restart();
    await showCollection("Reisen");
    const out = join(home.env.HOME, "Exporte");
    mkdirSync(out);
    await bridge.dialogAnswer(out);
    await bridge.menu("export_collection");
    const prompt = page.getByRole("dialog", { name: "Sammlung exportieren" });
    await prompt.locator("input").fill("Urlaub 2008");
    await prompt.getByRole("button", { name: "Exportieren" }).click();
    await until(async () => (await status()).startsWith("Sammlung exportiert"), { what: "the export" });
    const folder = join(out, "Urlaub 2008.bildsammlung");
    assert.ok(existsSync(join(folder, "manifest.json")));
    // The end of the export is said in a message too, with where it went.
    const told = page.getByRole("dialog", { name: "Meldung" }).filter({ hasText: "Sammlung exportiert nach" });
    await told.waitFor();
    assert.match(await told.textContent(), /Exporte.*: 2 Sammlungen, 1 Datei/);
    await page.screenshot({ path: artifact("library-export-notice") });
    await dismissMessages(page, ["Sammlung exportiert nach "]);

    await bridge.dialogAnswer(folder);
    await bridge.menu("import_collection");
    await until(async () => (await status()) === "Sammlung importiert: 2 Sammlungen, 1 Medium", { what: "the import" });
    assert.equal((await bridge.timeline()).filter((e) => e.line?.dialog?.title === "Sammlung importieren").pop().line.dialog.kind, "open_file_or_folder");
    await until(async () => (await topCollections()).includes("Reisen (1)"), { what: "the new tree" });
    await collectionRow("Reisen \\(1\\)").click();
    await until(async () => (await title()) === "Reisen (1)", { what: "the imported collection" });
    await until(async () => JSON.stringify(await cards()) === '["a.jpg"]', { what: "its member below" });
    assert.equal(await collectionRow("Italien").count(), 2);
    await page.screenshot({ path: artifact("library-imported-export-folder") });
    assert.equal(await page.getByRole("dialog", { name: "Meldung" }).count(), 0);
  });

  const background = (locator) => locator.evaluate((el) => getComputedStyle(el).backgroundColor);

  it("a cleared search in a collection keeps its title, and only that collection's row is filled", async () => {
    await restart();
    const root = page.locator(".source-pane .folder-controls .tree-row.root");
    // No folder active: the folder tree keeps "Alle Ordner" for when it drives the grid again.
    await root.click();
    await until(async () => (await title()) === "Alle Ordner", { what: "all folders" });
    await showCollection("2008 Frühling");
    if (!(await page.locator(".search-field input").count())) await page.keyboard.press("Control+f");
    await page.locator(".search-field input").fill("a.jpg");
    await until(async () => JSON.stringify(await cards()) === '["a.jpg"]', { what: "the search in the collection" });
    await page.locator(".search-field button").click();
    await until(async () => (await cards()).length === 2, { what: "the search cleared" });
    await page.screenshot({ path: artifact("library-title-after-search") });
    assert.equal(await title(), "2008 Frühling");
    assert.notEqual(await background(collectionRow("2008 Frühling")), "rgba(0, 0, 0, 0)");
    // "Alle Ordner" is only remembered for the folder view, not shown as what the grid holds.
    assert.equal(await background(root), "rgba(0, 0, 0, 0)");
  });

  it("two collections at once are named together", async () => {
    await restart();
    await showCollection("Stürme");
    await collectionRow("Lieblinge").click({ modifiers: ["Shift"] });
    await until(async () => (await cards()).length === 3, { what: "the merged members" });
    await page.screenshot({ path: artifact("library-title-merged") });
    assert.equal(await title(), "Stürme + Lieblinge");
  });

  it("an undone collection deletion comes back at its old place", async () => {
    await restart();
    const order = await topCollections();
    await showCollection("Leer");
    await page.getByTitle("Aktive Sammlung löschen").click();
    await page.getByRole("dialog", { name: "Sammlung wirklich löschen ?" }).getByRole("button", { name: "Löschen" }).click();
    await until(async () => !(await topCollections()).includes("Leer"), { what: "the deletion" });
    await page.locator(".workspace-title").click();
    await page.keyboard.press("Control+z");
    await until(async () => (await topCollections()).includes("Leer"), { what: "the undo" });
    await page.locator(".collection-sidebar").screenshot({ path: artifact("library-undone-deletion") });
    assert.deepEqual(await topCollections(), order);
  });

  it("the slideshow workspace's „Aktuell“ names what it does there", async () => {
    await restart();
    await showCollection("2008 Frühling");
    await page.locator(".workspace-title").click();
    await page.keyboard.press("e");
    await page.locator(".slideshow-workspace").waitFor();
    await page.locator(".statusbar").screenshot({ path: artifact("library-slideshow-aktuell") });
    assert.equal(await page.locator(".show-current-media").getAttribute("title"), "Im Editor ausgewähltes Bild sichtbar machen");
    await page.keyboard.press("o");
    await page.locator(".slideshow-workspace").waitFor({ state: "detached" });
    assert.equal(await page.locator(".show-current-media").getAttribute("title"), "Aktuelles Medium im Raster anzeigen (J)");
  });

  it("a notice at 1366×768 keeps the status bar on its line and the controls where they were", async () => {
    await restart();
    await page.setViewportSize({ width: 1366, height: 768 });
    try {
      await showFolder(fotos, "Fotos");
      await until(async () => (await status()) === "", { what: "no status text", timeout: 10000 });
      const measure = async () => page.evaluate(() =>
        Object.fromEntries([".statusbar", ".similarity-control", ".show-current-media", ".grid-viewport"].map((sel) => {
          const r = document.querySelector(sel).getBoundingClientRect();
          return [sel, [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]];
        })));
      const quiet = await measure();
      await page.locator(".statusbar").screenshot({ path: artifact("library-statusbar-quiet-1366") });
      await page.locator(".workspace-title").click();
      await page.keyboard.press("u");
      await until(async () => (await status()).startsWith("Sortierung: "), { what: "the notice" });
      await page.locator(".statusbar").screenshot({ path: artifact("library-statusbar-notice-1366") });
      assert.deepEqual(await measure(), quiet);
      const text = await page.locator(".status-detail").boundingBox();
      assert.ok(text.x + text.width <= quiet[".similarity-control"][0] && text.width >= 120, JSON.stringify(text));
      await page.keyboard.press("u");
    } finally {
      await page.setViewportSize({ width: 1400, height: 900 });
    }
  });

  // Last: it opens another catalogue.
  it("a catalogue saved as „Meine Fotos“ keeps that name when its backup is opened", async () => {
    await restart();
    await bridge.dialogAnswer(join(home.env.HOME, "Meine Fotos.sqlite3"));
    await bridge.menu("save_catalog_as");
    await page.getByRole("dialog", { name: "Katalog speichern unter" }).getByRole("button", { name: "Speichern unter" }).click();
    await until(async () => (await page.locator(".catalog-name").textContent()) === "Meine Fotos", { what: "the saved name" });
    const backup = await core("create_catalog_backup");
    assert.match(backup, /Meine Fotos-Sicherheitskopie-\d{8}-\d{6}\.sqlite3$/);
    await bridge.dialogAnswer(backup);
    await bridge.menu("open_catalog_backup");
    await page.getByRole("dialog", { name: "Sicherheitskopie öffnen" }).getByRole("button", { name: "Sicherheitskopie wählen" }).click();
    await page.getByRole("dialog", { name: "Katalog vor dem Wechsel speichern" }).getByRole("button", { name: "Nein" }).click();
    await until(async () => (await status()).startsWith("Sicherheitskopie geöffnet"), { what: "the backup opened", timeout: 30000 });
    await expectNoMessage(page);
    await page.screenshot({ path: artifact("library-title-restored-backup") });
    assert.equal(await page.locator(".catalog-name").textContent(), "Meine Fotos");
  });
});
