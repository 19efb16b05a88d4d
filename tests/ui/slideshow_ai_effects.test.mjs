// The slideshow workspace and player, the "API Keys" tab with a real keyring, the dialog "KI"
// against the fake OpenAI service, effect presets with their shortcut, and the texture maps.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;
const fakeProgram = process.env.LUMARKO_FAKE_SERVICE ?? join(build, "tests/lumarko-fake-service");
const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
const defaults = {
  standzeit: 5000, blendendauer: 1000, scale_start: 1, scale_ende: 1.04, bewegung: 0.8, startbild: 300, blendzeit: 1000,
  bild_loop: false, audio_loop: true, audio: true, export_2400: true,
};
const key = "sk-test-0123456789abcdefghij";

async function startFake(dir) {
  ff("-f", "lavfi", "-i", "testsrc=size=992x992", "-frames:v", "1", join(dir, "edit.jpg"));
  writeFileSync(join(dir, "edit.json"), JSON.stringify({ created: 1, data: [{ b64_json: readFileSync(join(dir, "edit.jpg")).toString("base64") }] }));
  const scenario = {
    routes: [
      { path: "/v1/models", body: { data: [{ id: "gpt-image-2.5-sunburst" }, { id: "gpt-image-1" }] } },
      { path: "/v1/images/edits", body_file: join(dir, "edit.json") },
    ],
  };
  writeFileSync(join(dir, "openai.json"), JSON.stringify(scenario));
  const log = join(dir, "openai.jsonl");
  const child = spawn(fakeProgram, [join(dir, "openai.json"), log], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim())));
    child.once("exit", (code) => reject(new Error(`fake service ended with ${code}`)));
  });
  return { port, stop: () => child.kill("SIGTERM") };
}

describe("slideshow, AI and effects", () => {
  let home, bridge, ui, page, fake, bilder, loadedPresets;
  const ids = {};
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd).map((e) => e.args);
  const statuses = () => page.evaluate(() => window.__statuses ?? []);
  const statusSeen = (text) => until(async () => (await statuses()).some((s) => (text instanceof RegExp ? text.test(s) : s === text)), { what: `status "${text}"` });
  const core = async (cmd, args) => {
    const r = await fetch(`${bridge.origin}/invoke`, { method: "POST", headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args, window: "main" }) });
    return r.json();
  };
  const card = (name) => page.locator(".asset-card", { has: page.locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const prefs = () => page.getByRole("dialog", { name: "Voreinstellungen" });
  const openTab = async (tab) => {
    if (!(await prefs().count())) {
      await bridge.menu("open_preferences");
      await prefs().waitFor();
    }
    await prefs().locator(".preferences-tabs button", { hasText: tab }).click();
  };
  const closePrefs = async () => {
    await prefs().getByRole("button", { name: "Fertig" }).click();
    await prefs().waitFor({ state: "detached" });
  };
  // Focuses a card with nothing selected, so a shortcut works on it.
  const focusOnly = async (name) => {
    // Its corner: the centre lies where a context menu just was, which swallows clicks for a while.
    await card(name).click({ position: { x: 12, y: 12 } });
    await page.keyboard.press("Escape");
    await until(async () => (await card(name).getAttribute("class")).includes("focused") && (await page.locator(".asset-card.selected").count()) === 0,
      { what: `${name} focused alone` });
  };
  const showCards = () => page.locator(".slideshow-show-grid .slideshow-grid-card");
  const recordStatuses = () =>
    page.evaluate(() => {
      const d = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value");
      Object.defineProperty(HTMLTextAreaElement.prototype, "value", {
        configurable: true,
        get() {
          return d.get.call(this);
        },
        set(v) {
          if (this.classList.contains("status-detail") && v) (window.__statuses ??= []).push(v);
          d.set.call(this, v);
        },
      });
    });
  const openWorkspace = async () => {
    await page.locator(`[data-collection-id="${ids.reise}"]`).first().click();
    await page.locator(".toolbar", { hasText: "Reise" }).first().waitFor();
    await page.keyboard.press("e");
    await page.locator(".slideshow-workspace").waitFor();
  };

  before(async () => {
    home = freshHome();
    fake = await startFake(home.dir);
    home.env.LUMARKO_OPENAI_URL = `http://127.0.0.1:${fake.port}`;
    bilder = join(home.env.HOME, "Bilder");
    mkdirSync(bilder);
    const sizes = { "quadrat.jpg": "1000x1000", "streifen.jpg": "1000x100", "berg.jpg": "640x480", "see.jpg": "800x600" };
    for (const [n, s] of Object.entries(sizes)) ff("-f", "lavfi", "-i", `testsrc=size=${s}`, "-frames:v", "1", join(bilder, n));
    ff("-f", "lavfi", "-i", "sine=frequency=330", "-t", "20", join(bilder, "lied.mp3"));
    bridge = await startBridge(home, { keyring: true });
    ui = await openPage(bridge);
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page.locator(".empty-state button").click();
    const last = async (event) => (await bridge.timeline()).filter((e) => e.line?.event === event).pop()?.line.payload;
    await until(async () => (await last("import-progress"))?.running === false && (await last("thumbnail-progress"))?.running === false,
      { timeout: 120000, what: "import and thumbnails" });
    await page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 20000 });
    await expectNoMessage(page);
    for (const n of [...Object.keys(sizes), "lied.mp3"]) ids[n] = Number(await card(n).first().getAttribute("data-asset-id"));
    const made = await core("create_collection", { name: "Reise", parentId: null });
    assert.equal(made.ok, true, JSON.stringify(made));
    ids.reise = made.reply;
    const added = await core("add_assets_to_collection", { nodeId: ids.reise, assetIds: [ids["quadrat.jpg"], ids["lied.mp3"], ids["streifen.jpg"], ids["berg.jpg"], ids["see.jpg"]] });
    assert.equal(added.ok, true, JSON.stringify(added));
    await bridge.clear();
    await page.reload();
    await settleStart(ui, bridge);
    loadedPresets = (await bridge.commands()).includes("load_user_effect_presets");
    await recordStatuses();
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    fake?.stop();
    home?.cleanup();
  });

  it("opens the workspace with E, adds the candidates, stores a dragged order and undoes it", async () => {
    await bridge.clear();
    await openWorkspace();
    await until(async () => (await calls("set_slideshow_settings")).length === 1, { what: "default settings stored" });
    const cmds = (await bridge.commands()).filter((c) => c.startsWith("slideshow_"));
    assert.deepEqual(cmds.slice(0, 2), ["slideshow_project_exists", "slideshow_active_asset_order"]);
    assert.ok((await calls("list_assets")).some((a) => a.sortOrder === "manual" && a.collectionId === ids.reise && a.collectionAll === false));
    assert.deepEqual((await calls("set_slideshow_settings"))[0], { collectionId: ids.reise, settings: defaults });
    const heading = page.locator(".slideshow-show-column h3");
    // The core starts a new show as a copy of the collection; emptied, all four pictures are candidates.
    await heading.filter({ hasText: "Bilder 4 • Tondateien 1 • Auswahl 0" }).waitFor();
    await showCards().first().click();
    await page.keyboard.press("Control+a");
    // The marked cards are the status bar's selection while the workspace is open.
    await page.locator(".selection-status", { hasText: "Auswahl: 5" }).waitFor();
    await page.keyboard.press("Control+ArrowRight");
    await until(async () => (await calls("set_slideshow_active_asset_order")).length === 1, { what: "show emptied" });
    assert.deepEqual((await calls("set_slideshow_active_asset_order"))[0].assetIds, []);
    await heading.filter({ hasText: "Bilder 0 • Tondateien 0 • Auswahl 4" }).waitFor();
    await page.locator(".slideshow-available-column h3", { hasText: "Kandidaten" }).waitFor();
    await bridge.clear();

    const candidates = page.locator(".slideshow-available-grid .slideshow-grid-card");
    const listed = (await candidates.evaluateAll((cards) => cards.map((c) => Number(c.dataset.editorAssetId))));
    await candidates.first().click();
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Control+ArrowLeft");
    await until(async () => (await calls("set_slideshow_active_asset_order")).length === 1, { what: "order stored" });
    const stored = (await calls("set_slideshow_active_asset_order"))[0];
    // The pictures in the collection's order, then the sound.
    const pictures = listed.slice(0, 4);
    assert.deepEqual(new Set(pictures), new Set([ids["quadrat.jpg"], ids["streifen.jpg"], ids["berg.jpg"], ids["see.jpg"]]));
    assert.deepEqual(stored, { collectionId: ids.reise, assetIds: [...pictures, ids["lied.mp3"]] });
    await heading.filter({ hasText: "Bilder 4 • Tondateien 1 • Auswahl 0" }).waitFor();

    // The third card dragged onto the left half of the first goes before it.
    const from = await showCards().nth(2).boundingBox();
    const to = await showCards().nth(0).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + (to.x + 10 - from.x) * (i / 8), from.y + from.height / 2 + (to.y - from.y) * (i / 8));
    await page.mouse.up();
    await until(async () => (await calls("set_slideshow_active_asset_order")).length === 2, { what: "dragged order stored" });
    const dragged = [pictures[2], pictures[0], pictures[1], pictures[3], ids["lied.mp3"]];
    assert.deepEqual((await calls("set_slideshow_active_asset_order"))[1].assetIds, dragged);
    await until(async () => Number(await showCards().first().getAttribute("data-show-asset-id")) === pictures[2], { what: "card moved" });
    await page.screenshot({ path: artifact("slideshow-workspace") });

    await page.keyboard.press("Control+z");
    await until(async () => (await calls("set_slideshow_active_asset_order")).length === 3, { what: "undo stored" });
    assert.deepEqual((await calls("set_slideshow_active_asset_order"))[2].assetIds, [...pictures, ids["lied.mp3"]]);
  });

  it("fits the hold to a typed length and previews the last 15 s in full screen", async () => {
    const length = page.getByLabel("Show-Länge in Minuten und Sekunden");
    const lastSettings = async () => (await calls("set_slideshow_settings")).pop()?.settings;
    await length.fill("2:30");
    await length.press("Enter");
    await until(async () => (await lastSettings())?.standzeit === 37250, { what: "standzeit 37250" });
    await length.fill("2:75");
    await length.press("Enter");
    assert.equal(await length.inputValue(), "2:30");
    assert.equal((await lastSettings()).standzeit, 37250);
    await page.locator(".slideshow-options-panel").getByLabel("Standzeit").fill("5000");
    await until(async () => (await lastSettings())?.standzeit === 5000, { what: "standzeit 5000" });

    const second = Number(await showCards().nth(1).getAttribute("data-show-asset-id"));
    await bridge.clear();
    // The page's own clock: when the player came and when its first picture changed.
    await page.evaluate(() => {
      window.__player = {};
      new MutationObserver(() => {
        const img = document.querySelector(".slideshow-player-current");
        if (img && !window.__player.start) window.__player = { start: performance.now(), src: img.getAttribute("src") };
        else if (img && window.__player.src && img.getAttribute("src") !== window.__player.src && !window.__player.next) window.__player.next = performance.now();
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
    });
    await page.getByRole("button", { name: "Letzte 15 s" }).click();
    const player = page.locator(".slideshow-player");
    await player.waitFor();
    const shown = () => player.locator(".slideshow-player-current").getAttribute("src");
    assert.match(await shown(), new RegExp(`asset=${second}&`));
    await until(async () => (await calls("plugin:window|set_fullscreen")).some((a) => a.value === true), { what: "full screen on" });
    await page.mouse.move(700, 450);
    await player.locator(".slideshow-player-hint", { hasText: "Esc beendet die Show" }).waitFor();
    await page.screenshot({ path: artifact("slideshow-player") });
    // 4000 ms are left on the second picture (the start delay comes first).
    await until(async () => !(await shown()).includes(`asset=${second}&`), { timeout: 9000, every: 50, what: "next picture" });
    const { start, next } = await page.evaluate(() => window.__player);
    const held = next - start;
    assert.ok(held >= 4200 && held < 6500, `second picture held ${held} ms`);
    await page.keyboard.press("Escape");
    await player.waitFor({ state: "detached" });
    await page.locator(".slideshow-workspace").waitFor();
    await until(async () => (await calls("plugin:window|set_fullscreen")).some((a) => a.value === false), { what: "full screen off" });
  });

  it("stores the OpenAI key in the keyring only and tests it", async () => {
    await page.keyboard.press("o");
    await page.locator(".slideshow-workspace").waitFor({ state: "detached" });
    await openTab("API Keys");
    await prefs().getByText("Noch kein Schlüssel gespeichert.").first().waitFor();
    await prefs().getByLabel("OpenAI-API-Schlüssel").fill(key);
    await prefs().locator(".preferences-actions").first().getByRole("button", { name: "Speichern" }).click();
    await statusSeen("OpenAI-API-Schlüssel im Schlüsselbund gespeichert");
    assert.deepEqual(await calls("save_openai_api_key"), [{ apiKey: key }]);
    assert.equal(await prefs().getByLabel("OpenAI-API-Schlüssel").inputValue(), "");
    const stored = await page.evaluate(() => Object.values(localStorage).join("\n"));
    assert.ok(!stored.includes(key), "no key in local storage");
    await prefs().getByRole("button", { name: "Testen" }).click();
    await prefs().locator(".openai-key-test.success", { hasText: "✓ Schlüssel und OpenAI-Verbindung sind in Ordnung." }).waitFor();
    await closePrefs();
  });

  it("retouches one picture with the default model and refuses a 10:1 picture at a fixed size", async () => {
    await page.locator(".tree-row", { hasText: "Bilder" }).first().click();
    await card("quadrat.jpg").click({ button: "right" });
    await page.getByRole("menuitem", { name: "KI …" }).click();
    const dialog = page.getByRole("dialog", { name: "KI" });
    await dialog.getByText("Angefordert: 992 × 992 px · 0,98 MP.").waitFor();
    const go = dialog.getByRole("button", { name: "KI erzeugen" });
    assert.equal(await go.isDisabled(), true);
    await dialog.getByLabel("Anweisung").fill("   ");
    assert.equal(await go.isDisabled(), true);
    await dialog.getByLabel("Anweisung").fill("Himmel blauer");
    await page.screenshot({ path: artifact("slideshow-ai-dialog") });
    await go.click();
    await statusSeen(/^KI fertig: quadrat\./);
    assert.deepEqual(await calls("retouch_images_with_openai"), [
      { assetIds: [ids["quadrat.jpg"]], instruction: "Himmel blauer", model: "gpt-image-2.5-sunburst", output: { size: "original", quality: "high" } },
    ]);
    const name = (await statuses()).find((s) => s.startsWith("KI fertig: ")).slice("KI fertig: ".length);
    assert.ok(existsSync(join(bilder, name)), `${name} beside the original`);

    await card("streifen.jpg").click({ button: "right" });
    await page.getByRole("menuitem", { name: "KI …" }).click();
    await dialog.getByLabel("Anweisung").fill("Himmel blauer");
    await dialog.getByRole("button", { name: "KI erzeugen" }).click();
    const failure = page.getByRole("dialog", { name: "Effekt fehlgeschlagen" });
    await failure.getByText(/höchstens ein Seitenverhältnis von 3:1/).waitFor();
    assert.equal((await calls("retouch_images_with_openai")).length, 1);
    await failure.getByRole("button", { name: "OK" }).click();
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
  });

  it("runs a new scale preset by its shortcut and refuses the same files twice", async () => {
    await openTab("Effekte");
    await until(async () => (await prefs().locator(".effect-preset").count()) === 3, { what: "three default presets" });
    assert.ok(loadedPresets, "presets loaded from the core at start");
    const saves = (await calls("save_user_effect_presets")).length;
    const add = prefs().getByRole("button", { name: "Effekt hinzufügen" });
    await add.scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifact("slideshow-effects-add") });
    await add.click();
    const own = prefs().locator(".effect-preset").first();
    await own.getByLabel("Schritttyp").selectOption("scale");
    await own.getByLabel("Skaliermodus").selectOption("width");
    await own.getByLabel("Breite").fill("400");
    await own.getByLabel("Tastenkürzel für Eigener Effekt").selectOption("3");
    await until(async () => {
      const list = (await calls("save_user_effect_presets")).pop()?.presets ?? [];
      return (await calls("save_user_effect_presets")).length > saves && list[0]?.shortcut === "3" && list[0]?.steps[0]?.width === 400;
    }, { what: "presets saved" });
    await page.screenshot({ path: artifact("slideshow-effects-tab") });
    await closePrefs();

    await focusOnly("quadrat.jpg");
    await page.keyboard.press("Control+3");
    await statusSeen(/^Effekt „Eigener Effekt“: 1 fertig, 0 Fehler · /);
    const scaled = await calls("scale_image_asset");
    assert.deepEqual(scaled[0], { assetId: ids["quadrat.jpg"], width: 400, height: 400 });

    // The run's answer waits until the second press was refused: a quick core would otherwise end
    // the run between the two presses.
    await page.evaluate(() => (window.__holdNow = { scale_image_asset: new Promise((r) => (window.__releaseScale = r)) }));
    await page.keyboard.press("Control+3");
    await page.keyboard.press("Control+3");
    await statusSeen("Diese Dateien warten bereits mit diesem Effekt oder werden gerade damit bearbeitet.");
    await page.evaluate(() => {
      delete window.__holdNow;
      window.__releaseScale();
    });
    await until(async () => (await calls("scale_image_asset")).length === 2, { what: "second run" });
  });

  it("reorders presets by a captured pointer on the handle, scrolling the list near its edge", async () => {
    await openTab("Effekte");
    const order = () => prefs().locator(".effect-preset").evaluateAll((els) => els.map((e) => e.dataset.effectPresetId));
    const before = await order();
    const cdp = await ui.context.newCDPSession(page);
    const touch = (type, x, y) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: type === "touchEnd" || type === "touchCancel" ? [] : [{ x, y }] });
    const centre = async (loc) => {
      const b = await loc.boundingBox();
      return [b.x + b.width / 2, b.y + b.height / 2];
    };
    const content = prefs().locator(".preferences-content");
    const box = await content.boundingBox();

    // Held near the bottom edge, the list scrolls; a lost capture then changes nothing.
    const [hx, hy] = await centre(prefs().locator(".effect-drag-handle").first());
    await touch("touchStart", hx, hy);
    await touch("touchMove", hx, box.y + box.height - 8);
    await until(() => content.evaluate((e) => e.scrollTop > 40), { what: "list scrolled down" });
    await touch("touchCancel");
    await until(async () => (await prefs().locator(".effect-drop-target").count()) === 0, { what: "drop mark cleared" });
    assert.deepEqual(await order(), before);

    // Dropped on the lower half of the second preset, the first goes after it and the order is saved.
    await content.evaluate((e) => (e.scrollTop = 0));
    const saves = (await calls("save_user_effect_presets")).length;
    const [sx, sy] = await centre(prefs().locator(".effect-drag-handle").first());
    const second = await prefs().locator(".effect-preset").nth(1).boundingBox();
    const target = [second.x + 40, second.y + second.height * 0.75];
    await touch("touchStart", sx, sy);
    await touch("touchMove", ...target);
    await prefs().locator(`.effect-preset.effect-drop-target[data-effect-preset-id="${before[1]}"]`).waitFor();
    await touch("touchEnd");
    const moved = [before[1], before[0], ...before.slice(2)];
    await until(async () => JSON.stringify(await order()) === JSON.stringify(moved), { what: "first preset after the second" });
    await page.screenshot({ path: artifact("slideshow-effects-reordered") });
    await until(async () => (await calls("save_user_effect_presets")).length > saves, { what: "order saved" });
    assert.deepEqual((await calls("save_user_effect_presets")).pop().presets.map((x) => x.id), moved);
    await cdp.detach();
    await closePrefs();
  });

  it("makes the texture maps with the overlay and reports them", async () => {
    await bridge.clear();
    await card("berg.jpg").click({ button: "right" });
    await page.getByRole("menuitem", { name: "Effekte" }).hover();
    await page.getByRole("menuitem", { name: "Textur-Maps: N5 · N10 · N20 + Specular" }).click();
    await page.locator(".rotation-overlay", { hasText: "Textur-Maps: Stufen 5 · 10 · 20" }).waitFor();
    await statusSeen(/^Textur-Maps fertig: \d+ PNG-Varianten · /);
    const cmds = await bridge.commands();
    assert.ok(cmds.indexOf("generate_normal_maps") >= 0 && cmds.indexOf("generate_normal_maps") < cmds.indexOf("generate_specular_maps"));
    await expectNoMessage(page);
  });
});
