// The library view's layout at ordinary window sizes: the list view with a picture that failed
// and a sound file, the preferences on every tab, disabled buttons, the uninstall dialog at
// 1440×900; and an idle page that leaves the editor preparation alone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, openPage, settleStart, startBridge, until } from "./harness.mjs";

describe("library layout", () => {
  let home, bridge, ui, page;
  const status = () => page.evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const box = (selector) => page.locator(selector).first().evaluate((el) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
  });
  const prefs = () => page.getByRole("dialog", { name: "Voreinstellungen" });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  before(async () => {
    home = freshHome();
    const folder = join(home.env.HOME, "Medien");
    mkdirSync(folder);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=96x64:rate=25", "-frames:v", "3", join(folder, "bild%02d.jpg")]);
    execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "sine=d=1", join(folder, "klang.mp3")]);
    writeFileSync(join(folder, "kaputt.jpg"), "kein JPEG");
    bridge = await startBridge(home);
    await bridge.clear();
    ui = await openPage(bridge, { viewport: { width: 1366, height: 768 }, storage: { "lumarko-sort:source": "name_asc" } });
    page = ui.page;
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await page.locator(".empty-state button").click();
    await page.locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await until(async () => (await page.locator(".progress-stack .progress-panel").count()) === 0, { what: "jobs ended", timeout: 60000 });
    await page.locator(".asset-card .thumbnail.placeholder:not(.pulse)").first().waitFor({ timeout: 20000 });
    await expectNoMessage(page);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("the list view keeps notes, the sound sign and the dates inside their columns", async () => {
    await page.locator(".grid-viewport").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("l");
    await page.locator(".asset-card.list-mode").nth(4).waitFor();
    await page.locator(".asset-card.list-mode .thumbnail.placeholder:not(.pulse)").first().waitFor();
    const spills = async () => page.locator(".asset-card.list-mode").evaluateAll((rows) =>
      rows.flatMap((row) => {
        const out = [];
        const name = row.querySelector(".asset-name").textContent;
        const thumb = row.querySelector(".thumbnail, .audio-thumbnail");
        const frame = thumb.getBoundingClientRect();
        for (const el of [thumb, ...thumb.querySelectorAll("*")]) {
          const r = el.getBoundingClientRect();
          const shown = getComputedStyle(el).display !== "none" && r.width > 0;
          if (shown && (r.left < frame.left - 0.5 || r.right > frame.right + 0.5 || r.top < frame.top - 0.5 || r.bottom > frame.bottom + 0.5))
            out.push(`${name}: ${el.className || el.tagName} spills out of its ${Math.round(frame.width)} px picture`);
        }
        // The picture's own text, line by line.
        const text = document.createRange();
        text.selectNodeContents(thumb);
        for (const r of text.getClientRects())
          if (r.width > 0 && (r.left < frame.left - 0.5 || r.right > frame.right + 0.5 || r.top < frame.top - 0.5 || r.bottom > frame.bottom + 0.5))
            out.push(`${name}: text of its ${Math.round(frame.width)} px picture spills out`);
        const date = row.querySelector(".asset-list-date");
        if (date.scrollWidth > date.clientWidth) out.push(`${name}: date cut (${date.scrollWidth} > ${date.clientWidth})`);
        return out;
      }));
    await page.locator(".grid-viewport").screenshot({ path: artifact("layout-list-view") });
    assert.deepEqual(await spills(), []);
    // A window as narrow as the default pane widths allow (1120 px) shrinks the other columns first.
    await page.setViewportSize({ width: 1120, height: 768 });
    await sleep(200);
    await page.locator(".grid-viewport").screenshot({ path: artifact("layout-list-view-1120") });
    assert.deepEqual(await spills(), []);
    await page.setViewportSize({ width: 1366, height: 768 });
    assert.ok((await page.locator(".asset-card.list-mode .thumbnail.placeholder", { hasText: "Keine Vorschau" }).count()) >= 1);
    await page.keyboard.press("g");
    await page.locator(".asset-card:not(.list-mode)").first().waitFor();
  });

  it("the preferences open on \"Farben\" and keep one height on every tab", async () => {
    const faults = [];
    await bridge.menu("open_preferences");
    await prefs().waitFor();
    const first = await prefs().locator(".preferences-tabs button.active").innerText();
    if (first !== "Farben") faults.push(`opens on ${first}`);
    const heights = {};
    for (const tab of await prefs().locator(".preferences-tabs button").allInnerTexts()) {
      await prefs().locator(".preferences-tabs button", { hasText: tab }).click();
      await prefs().locator(".preferences-tabs button.active", { hasText: tab }).waitFor();
      await sleep(150);
      heights[tab] = (await prefs().boundingBox()).height;
      await page.screenshot({ path: artifact(`layout-preferences-${tab.toLowerCase().replace(/[^a-zäöü]+/g, "-")}`) });
    }
    if (new Set(Object.values(heights)).size !== 1) faults.push(`heights ${JSON.stringify(heights)}`);

    // "Effekte": the shortcut's label stands apart from its choice.
    await prefs().locator(".preferences-tabs button", { hasText: "Effekte" }).click();
    const gap = await prefs().locator(".effect-shortcut-label").first().evaluate((label) => {
      const r = document.createRange();
      r.selectNodeContents(label.firstChild);
      return label.querySelector("select").getBoundingClientRect().left - r.getBoundingClientRect().right;
    });
    if (gap < 4) faults.push(`Kürzel and its select ${gap} px apart`);

    // "API Keys" without a key: "Testen" and "Entfernen" look disabled beside an enabled button,
    // and the rule between the two services spans the tab.
    await prefs().locator(".preferences-tabs button", { hasText: "API Keys" }).click();
    const look = (name) => prefs().getByRole("button", { name, exact: true }).first().evaluate((b) => ({ disabled: b.disabled, opacity: Number(getComputedStyle(b).opacity) }));
    const [testen, entfernen, konto] = [await look("Testen"), await look("Entfernen"), await look("Kontostand öffnen")];
    await prefs().screenshot({ path: artifact("layout-disabled-buttons") });
    assert.deepEqual([testen.disabled, entfernen.disabled, konto.disabled], [true, true, false]);
    if (!(testen.opacity < 0.6 && entfernen.opacity < 0.6 && konto.opacity === 1)) faults.push(`disabled look ${JSON.stringify({ testen, entfernen, konto })}`);
    const rule = await prefs().locator(".preferences-content hr").first().evaluate((hr) => hr.getBoundingClientRect().width);
    if (rule <= 300) faults.push(`the rule between OpenAI and Topaz is ${rule} px wide`);
    await prefs().getByRole("button", { name: "Fertig" }).click();
    await prefs().waitFor({ state: "detached" });
    assert.deepEqual(faults, []);
  });

  it("the uninstall dialog at 1440×900 shows its whole button row", async () => {
    await page.setViewportSize({ width: 1440, height: 900 });
    await bridge.menu("uninstall");
    const dialog = page.getByRole("dialog", { name: "Lumarko deinstallieren" });
    await dialog.waitFor();
    await dialog.locator(".uninstall-paths").first().waitFor({ timeout: 10000 });
    // Further catalogue files make the plan as long as a user's with a few saved catalogues.
    const kept = join(home.env.HOME, "Kataloge");
    mkdirSync(kept);
    const extra = Array.from({ length: 10 }, (_, i) => join(kept, `Archiv ${i + 1}.sqlite3`));
    for (const f of extra) copyFileSync(join(home.env.XDG_DATA_HOME, "de.tovi.lumarko", "catalog.sqlite3"), f);
    await bridge.dialogAnswer(extra);
    await dialog.getByRole("button", { name: "Weitere gespeicherte Katalogdatenbanken auswählen …" }).click();
    await until(async () => (await dialog.locator(".uninstall-paths li", { hasText: "Archiv 10.sqlite3" }).count()) === 1, { what: "the plan with the further catalogues" });
    // As it opened: nothing scrolled.
    await dialog.evaluate((d) => [d, ...d.querySelectorAll("*")].forEach((el) => (el.scrollTop = 0)));
    await page.screenshot({ path: artifact("layout-uninstall-1440") });
    for (const name of ["Abbrechen", "App beenden und in den Papierkorb verschieben"]) {
      const button = dialog.getByRole("button", { name });
      const b = await button.boundingBox();
      const d = await dialog.boundingBox();
      assert.ok(b.y >= d.y && b.y + b.height <= d.y + d.height && b.y + b.height <= 900, `${name}: ${JSON.stringify({ b, d })}`);
      assert.equal(await button.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === el;
      }), true, `${name} is covered`);
    }
    await dialog.getByRole("button", { name: "Abbrechen" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.setViewportSize({ width: 1366, height: 768 });
  });

  it("an idle page asks nothing of the editor preparation for 10 s", async () => {
    await bridge.clear();
    // The wait is the behaviour under test: ten seconds with nothing running.
    await sleep(10000);
    const cmds = await bridge.commands();
    const counts = {};
    for (const c of cmds) counts[c] = (counts[c] ?? 0) + 1;
    console.log(`calls in 10 idle seconds: ${JSON.stringify(counts)}`);
    assert.deepEqual([counts.editor_preparation_status ?? 0, counts.editor_preparation_activity ?? 0], [0, 0]);
  });
});
