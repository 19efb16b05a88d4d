// The main view's keys, the menu's catalogue flows and the close question against the real core.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("keys and catalogue flows", () => {
  let home, bridge, ui, folder;
  const status = () => ui.page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const statusIs = (text) => until(async () => (await status()) === text, { what: `status "${text}"` });
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const card = (i) => ui.page.locator(`.asset-card[data-index="${i}"]`);
  const confirm = (title) => ui.page.getByRole("dialog", { name: title });

  before(async () => {
    home = freshHome();
    folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "5", join(folder, "b%03d.jpg")]);
    bridge = await startBridge(home);
    ui = await openPage(bridge);
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await ui.page.locator(".empty-state button").click();
    await ui.page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await expectNoMessage(ui.page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("rates, sorts, selects and leaves text fields and held keys alone", async () => {
    await bridge.clear();
    await card(0).click();
    const id = Number(await card(0).getAttribute("data-asset-id"));
    await ui.page.keyboard.press("3");
    await statusIs("Bewertung geändert: 0 → 3");
    assert.deepEqual((await calls("set_rating")).map((c) => c.args), [{ id, rating: 3 }]);
    await card(0).locator(":text('★★★')").waitFor();
    await ui.page.keyboard.press("3");
    await ui.page.keyboard.press("Control+z");
    await statusIs("Rückgängig: Bewertung geändert: 0 → 3");
    assert.equal((await calls("set_rating")).length, 2);
    assert.deepEqual((await calls("set_rating"))[1].args, { id, rating: 0 });

    await ui.page.keyboard.press("Control+n");
    await statusIs("Sortierung: Dateiname: Z–A");
    await ui.page.keyboard.press("u");
    await statusIs("Sortierung: Dateiname: A–Z");

    await ui.page.keyboard.press("Control+a");
    await ui.page.locator(".selection-status", { hasText: "Auswahl: 5" }).waitFor();
    assert.ok((await calls("list_asset_ids")).length >= 1);
    await ui.page.keyboard.press("Escape");
    await statusIs("Auswahl gelöscht");

    // A held Ctrl+F toggles once; "a" typed in the search stays text.
    const search = ui.page.locator(".toolbar input").first();
    assert.equal(await search.count(), 0);
    await ui.page.keyboard.down("Control");
    await ui.page.keyboard.down("f");
    await ui.page.keyboard.down("f");
    await ui.page.keyboard.down("f");
    await ui.page.keyboard.up("f");
    await ui.page.keyboard.up("Control");
    await search.waitFor();
    await ui.page.keyboard.type("a");
    assert.equal(await search.inputValue(), "a");
    assert.equal(await ui.page.locator(".sidebar [aria-pressed='true']", { hasText: "Auswahl" }).count(), 0);
    await search.fill("");
    await ui.page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor();
    await ui.page.screenshot({ path: artifact("keys-search") });
  });

  it("removes with Delete and undoes, and moves to the trash after asking", async () => {
    await card(0).click();
    await bridge.clear();
    const id = Number(await card(0).getAttribute("data-asset-id"));
    await ui.page.keyboard.press("Delete");
    await statusIs("1 Datei aus Katalog entfernt");
    assert.deepEqual((await calls("remove_assets_from_catalog"))[0].args, { assetIds: [id] });
    await ui.page.keyboard.press("Control+z");
    await until(async () => (await calls("restore_assets_to_catalog")).length === 1, { what: "restore" });
    await ui.page.locator(`.asset-card[data-asset-id="${id}"]`).waitFor();

    await ui.page.locator(`.asset-card[data-asset-id="${id}"]`).click();
    await ui.page.keyboard.press("Control+Delete");
    await confirm("1 Datei in Papierkorb legen?").waitFor();
    await ui.page.screenshot({ path: artifact("keys-trash-question") });
    await confirm("1 Datei in Papierkorb legen?").getByRole("button", { name: "Datei entfernen" }).click();
    await statusIs("1 Datei entfernt");
    assert.deepEqual((await calls("trash_assets"))[0].args, { assetIds: [id] });
    const listed = execFileSync("trash-list", { env: { ...process.env, ...home.env } }).toString();
    assert.match(listed, /b00\d\.jpg/);
  });

  it("saves, refuses a blank new name and switches to a new catalogue after 'Nein'", async () => {
    await bridge.clear();
    await bridge.menu("save_catalog");
    await confirm("Katalog speichern").waitFor();
    assert.match(await confirm("Katalog speichern").innerText(), /Für „Hauptkatalog“ wird jetzt ein Speicherort gewählt\./);
    await ui.page.screenshot({ path: artifact("catalogue-save-question") });
    await bridge.dialogAnswer(null);
    await confirm("Katalog speichern").getByRole("button", { name: "Speichern" }).click();
    await until(async () => (await calls("save_catalog")).length === 1, { what: "save_catalog" });
    await new Promise((r) => setTimeout(r, 300));
    assert.doesNotMatch(await status(), /Katalog|Speicher/);

    const saved = join(home.env.HOME, "Haupt.sqlite");
    await bridge.dialogAnswer(saved);
    await bridge.menu("save_catalog");
    await confirm("Katalog speichern").getByRole("button", { name: "Speichern" }).click();
    await until(async () => /^Katalog gespeichert: \d (Medium|Medien), 0 Sammlungen$/.test(await status()), { what: "saved" });

    await bridge.menu("new_catalog");
    const prompt = ui.page.getByRole("dialog", { name: "Neuer Katalog" });
    await prompt.locator("input").fill("   ");
    await prompt.getByRole("button", { name: "Erstellen" }).click();
    await statusIs("Der Katalogname darf nicht leer sein");
    await bridge.clear();
    await bridge.menu("new_catalog");
    await prompt.locator("input").fill("Reise");
    await prompt.getByRole("button", { name: "Erstellen" }).click();
    await confirm("Katalog vor dem Wechsel speichern").waitFor();
    await ui.page.screenshot({ path: artifact("catalogue-switch-question") });
    await confirm("Katalog vor dem Wechsel speichern").getByRole("button", { name: "Nein" }).click();
    await statusIs("Neuer Katalog „Reise“ erstellt");
    const cmds = await bridge.commands();
    // Each step of the start after the switch follows the one before (other calls may come between).
    let at = -1;
    for (const step of ["new_catalog", "refresh:catalog_info", "start_thumbnail_backfill", "thumbnail_progress", "start_metadata_backfill",
      "import_progress", "start_analysis_backfill", "analysis_progress"]) {
      at = cmds.indexOf(step.replace("refresh:", ""), at + 1);
      assert.ok(at >= 0, `${step} after the switch in ${cmds.join(" ")}`);
    }
    assert.deepEqual((await calls("new_catalog"))[0].args, { name: "Reise" });
    await ui.page.locator(".grid-viewport, .empty-state").first().click({ position: { x: 5, y: 5 } }).catch(() => {});
    await ui.page.keyboard.press("Control+z");
    await statusIs("Nichts rückgängig zu machen");

    // The saved catalogue comes back in under another name.
    execFileSync("cp", [saved, join(home.env.HOME, "Archiv.DB")]);
    await bridge.dialogAnswer(join(home.env.HOME, "Archiv.DB"));
    await ui.page.evaluate(() => window.dispatchEvent(new Event("lumarko:add-catalog")));
    await confirm("Katalog hinzufügen").getByRole("button", { name: "Hinzufügen" }).click();
    await until(async () => /^\d Dateien? aus Katalog „Archiv“ hinzugefügt/.test(await status()), { timeout: 30000, what: "added" });
  });

  it("sets up an FFmpeg folder and asks before the window closes", async () => {
    const tools = join(home.dir, "ff");
    mkdirSync(tools);
    symlinkSync("/usr/bin/ffmpeg", join(tools, "ffmpeg"));
    symlinkSync("/usr/bin/ffprobe", join(tools, "ffprobe"));
    await bridge.dialogAnswer(tools);
    await bridge.menu("select_ffmpeg_folder");
    const message = ui.page.locator(".message-dialog-text");
    await until(async () => (await message.inputValue().catch(() => "")).startsWith("FFmpeg und FFprobe sind eingerichtet."), { what: "ffmpeg message" });
    assert.match(await message.inputValue(), new RegExp(`Speicherort: ${tools}`));
    await dismissMessages(ui.page, ["FFmpeg und FFprobe sind eingerichtet."]);

    await bridge.clear();
    await bridge.closeRequest();
    const question = confirm("Katalog vor dem Wechsel speichern");
    await question.waitFor();
    await ui.page.screenshot({ path: artifact("close-question") });
    await question.getByRole("button", { name: "Abbrechen" }).click();
    await new Promise((r) => setTimeout(r, 200));
    assert.equal((await calls("plugin:window|close")).length, 0);
    await bridge.closeRequest();
    await question.getByRole("button", { name: "Nein" }).click();
    await until(async () => (await calls("plugin:window|close")).length === 1, { what: "window close" });
  });
});
