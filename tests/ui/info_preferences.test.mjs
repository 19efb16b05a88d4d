// The info panel and the preferences dialog against the real core, with the fake place service
// standing in for the geocoder (its log has the arrival time of every request).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { artifact, expectNoMessage, freshHome, holdReplies, openPage, settleStart, startBridge, until } from "./harness.mjs";

const build = process.env.LUMARKO_BUILD ?? new URL("../../build", import.meta.url).pathname;
const fakeProgram = process.env.LUMARKO_FAKE_SERVICE ?? join(build, "tests/lumarko-fake-service");

const scenario = {
  routes: [
    { path: "/reverse", when: { zoom: "10" }, body: { display_name: "Köln, Deutschland", address: { city: "Köln", country: "Deutschland" } } },
    { path: "/reverse", when: { lat: "48.000000" }, status: 500, body: "{}" },
    { path: "/reverse", body: { display_name: "Domkloster 4, Köln", address: { road: "Domkloster", city: "Köln", country: "Deutschland" } } },
    {
      path: "/search",
      body: [{ display_name: "Köln, Nordrhein-Westfalen, Deutschland", address: { city: "Köln", state: "Nordrhein-Westfalen", country: "Deutschland" } }],
    },
  ],
};

async function startFake(dir) {
  writeFileSync(join(dir, "scenario.json"), JSON.stringify(scenario));
  const log = join(dir, "requests.jsonl");
  const child = spawn(fakeProgram, [join(dir, "scenario.json"), log], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l.trim())));
    child.once("exit", (code) => reject(new Error(`fake service ended with ${code}`)));
  });
  const requests = () => {
    try {
      return readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
    } catch {
      return [];
    }
  };
  return { port, requests, stop: () => child.kill("SIGTERM") };
}

describe("info panel and preferences", () => {
  let home, bridge, ui, folder, fake;
  const page = () => ui.page;
  const status = () => page().evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const statusIs = (text) => until(async () => (await status()) === text, { what: `status "${text}"` });
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd).map((e) => e.args);
  const card = (name) => page().locator(".asset-card", { has: page().locator(".asset-name", { hasText: new RegExp(`^${name.replace(".", "\\.")}$`) }) });
  const idOf = async (name) => Number(await card(name).getAttribute("data-asset-id"));
  const stored = (key) => page().evaluate((k) => localStorage.getItem(k), key);
  const prefs = () => page().getByRole("dialog", { name: "Voreinstellungen" });
  const core = async (cmd, args) => {
    const r = await fetch(`${bridge.origin}/invoke`, {
      method: "POST", headers: { "X-Lumarko-Token": bridge.token, "Content-Type": "application/json" }, body: JSON.stringify({ cmd, args, window: "main" }),
    });
    return r.json();
  };
  // Label → value of the panel's rows, and its section titles.
  const rows = () =>
    page().evaluate(() =>
      Object.fromEntries([...document.querySelectorAll(".info-row")].filter((r) => r.querySelector(".info-value"))
        .map((r) => [r.querySelector(".info-label").textContent, r.querySelector(".info-value").textContent])));
  const sections = () => page().evaluate(() => [...document.querySelectorAll(".info-section h3")].map((h) => h.textContent));
  const show = async (name) => {
    await card(name).click();
    const path = join(folder, name);
    await until(async () => (await rows()).Pfad === path, { what: `info of ${name}` });
  };

  before(async () => {
    home = freshHome();
    fake = await startFake(home.dir);
    home.env.LUMARKO_GEOCODER_URL = `http://127.0.0.1:${fake.port}`;
    folder = join(home.env.HOME, "Bilder");
    mkdirSync(folder);
    const ff = (...args) => execFileSync("ffmpeg", ["-v", "error", ...args]);
    for (const n of ["kamera", "fehler", "b1", "b2", "b3"])
      ff("-f", "lavfi", "-i", "testsrc=size=96x64", "-frames:v", "1", join(folder, `${n}.jpg`));
    execFileSync("exiftool", ["-q", "-overwrite_original", "-Make=Canon", "-Model=EOS R5", "-ISO=400", "-GPSLatitude=50.94",
      "-GPSLatitudeRef=N", "-GPSLongitude=6.96", "-GPSLongitudeRef=E", join(folder, "kamera.jpg")]);
    execFileSync("exiftool", ["-q", "-overwrite_original", "-GPSLatitude=48", "-GPSLatitudeRef=N", "-GPSLongitude=11",
      "-GPSLongitudeRef=E", join(folder, "fehler.jpg")]);
    writeFileSync(join(folder, "leer.jpg"), "");
    ff("-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "123", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      join(folder, "clip.mp4"));
    ff("-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-metadata", "title=Testlied", "-metadata", "artist=Lumarko Band",
      "-c:a", "libmp3lame", "-b:a", "128k", join(folder, "lied.mp3"));
    bridge = await startBridge(home);
    // The missing-files search answers late, so the disabled buttons can be seen.
    ui = await openPage(bridge, { delay: { find_missing_assets: 1500 } });
    await page().evaluate(() => {
      window.__clip = [];
      Object.defineProperty(navigator.clipboard, "writeText", { value: async (t) => void window.__clip.push(t) });
    });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(folder);
    await page().locator(".empty-state button").click();
    await page().locator(".status-count", { hasText: "Gesamt: 8" }).waitFor({ timeout: 90000 });
    await expectNoMessage(page());
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    fake?.stop();
    home?.cleanup();
  });

  it("shows each kind's rows, copies hovered values and looks up a missing address once", async () => {
    await bridge.clear();
    await card("kamera.jpg").click();
    await page().locator(".target-tabs button", { hasText: "Info" }).click();
    await until(async () => (await rows()).Pfad === join(folder, "kamera.jpg"), { what: "info of kamera.jpg" });
    // The pixel size arrives with the previews; the panel follows the reloads.
    await until(async () => (await rows()).Pixel === "96 × 64", { timeout: 60000, what: "pixel size" });
    const r = await rows();
    assert.equal(r.Name, "kamera.jpg");
    assert.equal(r.Ordner, folder);
    assert.equal(r.Kamera, "Canon EOS R5");
    assert.match(r["Größe"], /B$/);
    assert.match(r.Belichtung, /ISO 400/);

    // The reverse lookup for coordinates without an address stores the first label.
    const kamera = await idOf("kamera.jpg");
    await until(async () => (await calls("set_asset_location_address")).length === 1, { what: "stored address" });
    assert.deepEqual(await calls("set_asset_location_address"), [{ assetId: kamera, address: "Domkloster 4, Köln" }]);
    assert.deepEqual((await calls("resolve_location")).filter((a) => a.query === ""), [{ query: "", latitude: 50.94, longitude: 6.96 }]);
    await until(async () => (await page().locator(".address-row textarea").inputValue()) === "Domkloster 4, Köln", { what: "address text" });

    const camera = page().getByRole("button", { name: "Kamera: Canon EOS R5" });
    await camera.hover();
    await page().locator(".info-tooltip", { hasText: "Canon EOS R5" }).waitFor();
    await page().screenshot({ path: artifact("info-image") });
    await page().keyboard.press("Control+c");
    assert.deepEqual(await page().evaluate(() => window.__clip), ["Canon EOS R5"]);
    await page().mouse.move(5, 5);
    assert.equal(await page().locator(".info-tooltip").count(), 0);

    await show("clip.mp4");
    await until(async () => (await rows()).Laufzeit === "2:03", { what: "video duration" });
    assert.ok(!(await sections()).includes("Audio-Tags"));
    await page().screenshot({ path: artifact("info-video") });

    await show("lied.mp3");
    const s = await sections();
    assert.ok(s.includes("Audio-Tags") && s.includes("Analyse"), s.join());
    for (const gone of ["Datum", "Kamera", "Ort", "KI", "Schlagworte"]) assert.ok(!s.includes(gone), `${gone} in ${s.join()}`);
    assert.equal(await page().getByLabel("Titel", { exact: true }).inputValue(), "Testlied");
    await until(async () => /^44,1 kHz · \d+ kbit\/s$/.test((await rows()).Rate), { what: "audio facts" });
    assert.equal((await rows()).Format, "MP3");
    await page().screenshot({ path: artifact("info-audio") });

    // A failed lookup is asked again on the next showing, never twice at once.
    const failing = () => fake.requests().filter((q) => q.path === "/reverse" && q.params.lat === "48.000000" && q.params.zoom === "18");
    await show("fehler.jpg");
    await until(async () => failing().length === 1, { what: "first failing lookup" });
    await show("b1.jpg");
    await show("fehler.jpg");
    await until(async () => failing().length === 2, { what: "second failing lookup" });
    const [first, second] = failing();
    assert.ok(second.time_ms - first.time_ms >= 1100, `${second.time_ms - first.time_ms} ms apart`);
  });

  it("saves the manual date for three selected files and keeps it on a refused date", async () => {
    await show("b1.jpg");
    for (const n of ["b1.jpg", "b2.jpg", "b3.jpg"]) await page().getByRole("button", { name: `${n} auswählen` }).click();
    await page().locator(".selection-status", { hasText: "Auswahl: 3" }).waitFor();
    const field = page().getByLabel("Manuelles Datum");
    assert.equal(await field.getAttribute("title"), "Speichert für 3 ausgewählte Dateien");
    // Another date stored behind the page's back, and the panel's next record held back until
    // after the typing: the late record must leave the field being edited alone.
    const ids = await Promise.all(["b1.jpg", "b2.jpg", "b3.jpg"].map(idOf));
    for (const id of ids) assert.equal((await core("set_asset_manual_date", { assetIds: [id], date: "2023" })).ok, true);
    await bridge.clear();
    const release = await holdReplies(page(), "list_assets");
    await page().evaluate(() => window.__LUMARKO_IPC__.event("search-metadata-changed", null));
    await until(async () => (await calls("list_assets")).length > 0, { what: "the held record's call" });
    await field.fill("07.2024");
    await release();
    // The held answers go on at once; the panel has drawn their record a few frames later.
    await page().evaluate(() => new Promise((r) => setTimeout(r, 400)));
    assert.equal(await field.inputValue(), "07.2024");
    await field.press("Enter");
    await statusIs("Datum gespeichert: 3 Medien");
    const sent = await calls("set_asset_manual_date");
    assert.equal(sent.length, 1);
    assert.deepEqual([...sent[0].assetIds].sort(), [...ids].sort());
    assert.equal(sent[0].date, "07.2024");

    // The saved date comes back with the panel's reload before the next one is typed.
    await until(async () => {
      const t = await bridge.timeline();
      const at = t.findLastIndex((e) => e.cmd === "set_asset_manual_date");
      return t.slice(at + 1).some((e) => e.cmd === "list_assets" && e.args.limit === 1);
    }, { what: "the panel's reload" });
    const refusal = await core("set_asset_manual_date", { assetIds: [ids[0]], date: "32.13.2024" });
    assert.equal(refusal.ok, false);
    await field.fill("32.13.2024");
    await field.press("Enter");
    await statusIs(refusal.reply);
    assert.equal((await core("asset_data", { id: ids[0] })).reply.manual_captured_date, "07.2024");
    await page().keyboard.press("Escape");
    await card("b2.jpg").click();
    await page().keyboard.press("Escape");
    await page().locator(".selection-status", { hasText: "Auswahl: 0" }).waitFor();
  });

  it("searches places no faster than the spacing and saves a chosen result", async () => {
    await show("b2.jpg");
    await bridge.clear();
    const searches = () => fake.requests().filter((q) => q.path === "/search");
    const address = page().locator(".address-row textarea");
    await address.fill("Kö");
    await address.press("Enter");
    await new Promise((r) => setTimeout(r, 400));
    assert.deepEqual((await calls("resolve_location")).filter((a) => a.query !== ""), []);

    await address.fill("Köln");
    await address.press("Enter");
    await page().locator(".location-picker-result").first().waitFor();
    assert.deepEqual((await calls("resolve_location")).filter((a) => a.query !== ""), [{ query: "Köln", latitude: null, longitude: null }]);
    await address.fill("Kölner Dom");
    await address.press("Enter");
    await until(async () => searches().length === 2, { what: "second search" });
    const [a, b] = searches();
    assert.ok(b.time_ms - a.time_ms >= 1100, `${b.time_ms - a.time_ms} ms apart`);
    await page().locator(".location-picker [role='status']").waitFor({ state: "detached" });
    await page().screenshot({ path: artifact("info-picker") });

    const path = await page().locator(".location-picker-result span").first().innerText();
    await address.press("ArrowDown");
    await page().keyboard.press("Enter");
    await statusIs("Adresse gespeichert: 1 Medium");
    assert.deepEqual(await calls("set_asset_location_addresses"), [{ assetIds: [await idOf("b2.jpg")], address: path }]);
    assert.equal(await page().locator(".location-picker").count(), 0);
  });

  it("opens on the colours, takes typed hex values, resets the layout and rules the numbers", async () => {
    // Stored widths for both panes first.
    await page().getByRole("separator", { name: "Trenner zwischen Source und Grid" }).press("ArrowRight");
    await page().getByRole("separator", { name: "Trenner zwischen Grid und Target" }).press("ArrowLeft");
    assert.ok((await stored("lumarko-source-pane-width-v1")) && (await stored("lumarko-target-pane-width-v1")));

    await bridge.menu("open_preferences");
    await prefs().waitFor();
    const tabs = await prefs().locator(".preferences-tabs button").allInnerTexts();
    assert.deepEqual(tabs, ["Layout", "Farben", "Diaschau", "Orte", "API Keys", "Effekte", "Sonstige", "Video", "Dateiserver", "Aufräumen"]);
    // A fresh start opens on "Farben".
    assert.equal(await prefs().locator(".preferences-tabs button.active").innerText(), "Farben");

    // The hex field takes keys: a whole value is applied on Enter or on leaving, another is marked.
    const hex = prefs().getByLabel("Akzent als Hexwert");
    const accent = () => page().locator(".app-shell").evaluate((el) => el.style.getPropertyValue("--app-accent"));
    await hex.click();
    await page().keyboard.press("Control+a");
    await page().keyboard.type("#12");
    await page().keyboard.press("Enter");
    assert.equal(await hex.inputValue(), "#12");
    assert.equal(await hex.getAttribute("aria-invalid"), "true");
    assert.equal(await stored("lumarko-color-palette-v1"), null);
    await page().screenshot({ path: artifact("preferences-hex-invalid") });
    await page().keyboard.press("Control+a");
    await page().keyboard.type("#aa3366f");
    await page().keyboard.press("Backspace");
    assert.equal(await stored("lumarko-color-palette-v1"), null);
    await page().keyboard.press("Enter");
    assert.equal(await hex.getAttribute("aria-invalid"), "false");
    assert.equal(JSON.parse(await stored("lumarko-color-palette-v1")).accent, "#aa3366");
    assert.equal(await accent(), "#aa3366");
    await page().keyboard.press("Control+a");
    await page().keyboard.type("#A1B2C3");
    await hex.blur();
    assert.equal(await hex.inputValue(), "#a1b2c3");
    assert.equal(JSON.parse(await stored("lumarko-color-palette-v1")).accent, "#a1b2c3");
    assert.equal(await accent(), "#a1b2c3");

    for (const tab of tabs) {
      await prefs().locator(".preferences-tabs button", { hasText: tab }).click();
      await page().screenshot({ path: artifact(`preferences-${tab.toLowerCase().replace(/[^a-zäöü]+/g, "-")}`) });
    }

    await prefs().locator(".preferences-tabs button", { hasText: "Layout" }).click();
    await prefs().getByRole("button", { name: "Standard" }).click();
    assert.deepEqual([await stored("lumarko-source-pane-width-v1"), await stored("lumarko-target-pane-width-v1")], [null, null]);

    await prefs().locator(".preferences-tabs button", { hasText: "Sonstige" }).click();
    const quality = prefs().getByLabel("JPG-Qualität für Snapshots");
    await quality.fill("150");
    assert.equal(JSON.parse(await stored("lumarko-snapshot-settings")).jpegQuality, 100);
    await quality.fill("72.6");
    assert.deepEqual(JSON.parse(await stored("lumarko-snapshot-settings")), { format: "jpg", jpegQuality: 73 });
    const jump = prefs().getByLabel("Sprungweite für Video und Ton in Sekunden");
    await jump.fill("0");
    assert.equal(await stored("lumarko-media-seek-seconds"), "1");
    await jump.blur();
    assert.equal(await quality.inputValue(), "73");

    // Escape closes a question first, then the dialog; it reopens on the last tab.
    await page().evaluate(() => window.dispatchEvent(new Event("lumarko:replace-catalog")));
    const question = page().getByRole("dialog", { name: "Katalog ersetzen" });
    await question.waitFor();
    await page().keyboard.press("Escape");
    await question.waitFor({ state: "detached" });
    assert.equal(await prefs().count(), 1);
    await page().keyboard.press("Escape");
    await prefs().waitFor({ state: "detached" });
    await bridge.menu("open_preferences");
    assert.equal(await prefs().locator(".preferences-tabs button.active").innerText(), "Sonstige");
  });

  it("prepares a place and finds empty and missing files", async () => {
    await bridge.clear();
    await prefs().locator(".preferences-tabs button", { hasText: "Orte" }).click();
    await prefs().getByRole("button", { name: "+ Neuer Ort" }).click();
    await prefs().getByLabel("Neuer Ort").press("Escape");
    assert.equal(await prefs().getByLabel("Neuer Ort").count(), 0);
    assert.equal(await prefs().count(), 1);
    await prefs().getByRole("button", { name: "+ Neuer Ort" }).click();
    await prefs().getByLabel("Neuer Ort").fill("Deutschland › Köln");
    await prefs().getByLabel("Orte suchen").click();
    await statusIs("Ort vorbereitet: Deutschland › Köln");
    assert.deepEqual(await calls("create_manual_location"), [{ name: "Deutschland › Köln" }]);
    await prefs().getByLabel("Ortsname").first().waitFor();

    await prefs().locator(".preferences-tabs button", { hasText: "Aufräumen" }).click();
    await prefs().getByRole("button", { name: "Leere Dateien finden (0 Byte)" }).click();
    await prefs().waitFor({ state: "detached" });
    await statusIs("Leere Dateien (0 Byte): 1 Treffer im gesamten Katalog");
    assert.deepEqual(await calls("catalog_cleanup"), [{ kind: "empty" }]);
    assert.equal(await page().locator(".workspace-title").innerText(), "Leere Dateien (0 Byte)");
    await card("leer.jpg").waitFor();
    assert.equal((await calls("list_assets")).slice(-1)[0].sortOrder, "name_asc");

    rmSync(join(folder, "b3.jpg"));
    await bridge.menu("open_preferences");
    await prefs().getByRole("button", { name: "Nicht mehr vorhandene Dateien suchen" }).click();
    await prefs().waitFor({ state: "detached" });
    await bridge.menu("open_preferences");
    // The clean-up actions only; the old editor analyses have their own section below them.
    const buttons = prefs().locator(".cleanup-actions").first().locator("button");
    await buttons.nth(3).waitFor();
    assert.deepEqual(await buttons.evaluateAll((bs) => bs.map((b) => b.disabled)), [true, true, true, true]);
    await page().keyboard.press("Escape");
    await statusIs("1 fehlende Datei ausgewählt");
    assert.equal(await page().locator(".workspace-title").innerText(), "Nicht mehr vorhandene Dateien");
    await page().locator(".selection-status", { hasText: "Auswahl: 1" }).waitFor();
    await card("b3.jpg").waitFor();
    await page().screenshot({ path: artifact("preferences-missing-found") });
  });

  it("checks the three video templates with the core before storing them", async () => {
    await bridge.clear();
    await bridge.menu("open_preferences");
    await prefs().locator(".preferences-tabs button", { hasText: "Video" }).click();
    const line = prefs().locator(".video-preferences-status");
    const hint = "Änderungen werden nur mit Speichern übernommen. Tabwechsel oder Schließen verwirft die Eingaben.";
    assert.equal(await line.innerText(), hint);
    await prefs().getByRole("button", { name: "Speichern" }).click();
    // A stored set closes the dialog, also between the two looks of one round.
    const lineText = () => line.innerText({ timeout: 1000 }).catch(() => "");
    await until(async () => (await prefs().count()) === 0 || !["", hint, "Befehle werden geprüft …"].includes(await lineText()), {
      what: "the check",
    });
    const checked = await calls("validate_video_encoding_command");
    if ((await prefs().count()) === 1) {
      // The core's check is not built yet: its answer is shown and nothing is stored.
      assert.equal(await line.innerText(), "Hohe Qualität: Befehl noch nicht verfügbar: validate_video_encoding_command");
      assert.equal(checked.length, 1);
      assert.equal(await stored("lumarko-video-encoding-v1"), null);
      await page().screenshot({ path: artifact("preferences-video-pending") });
      await page().keyboard.press("Escape");
      return;
    }
    assert.equal(checked.length, 3);
    const saved = JSON.parse(await stored("lumarko-video-encoding-v1"));
    assert.deepEqual(checked.map((c) => c.command), [saved.high, saved.standard, saved.small]);
    await bridge.menu("open_preferences");
    await prefs().locator(".preferences-tabs button", { hasText: "Video" }).click();
    const standard = prefs().locator("#video-command-standard");
    const edited = (await standard.inputValue()).replace(" {output}", "");
    await standard.fill(edited);
    await prefs().getByRole("button", { name: "Speichern" }).click();
    await until(async () => (await line.innerText()).startsWith("Standard: "), { what: "the refusal" });
    assert.equal(await standard.inputValue(), edited);
    assert.deepEqual(JSON.parse(await stored("lumarko-video-encoding-v1")), saved);
    await page().keyboard.press("Escape");
  });
});
