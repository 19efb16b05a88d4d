// The catalogue-wide dialogs against the real core: relinking moved files, the backup comparison,
// restoring excluded folders, the file-server tab with a real sshd, the analysis clean-up, the
// Sonolink pairing, and uninstalling into the trash; the missing-programs notice on its own bridge.
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { promisify } from "node:util";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
import { hostname } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { artifact, dismissMessages, expectNoMessage, freshHome, openPage, pageInvoke, settleStart, startBridge, until, untilWorkEnds } from "./harness.mjs";

const root = new URL("../..", import.meta.url).pathname;
const build = process.env.LUMARKO_BUILD ?? join(root, "build");
const pending = (cmd) => `Befehl noch nicht verfügbar: ${cmd}`;

// Made without holding up the event loop: a connection to the bridge kept alive meanwhile would
// be closed by the bridge (after 5 s) and then still be taken for the next call, which fails.
async function jpegs(folder, prefix, n, size = "96x64") {
  mkdirSync(folder, { recursive: true });
  await promisify(execFile)("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", `testsrc=size=${size}:rate=25`, "-frames:v", String(n), join(folder, `${prefix}%03d.jpg`)]);
}

describe("catalogue-wide dialogs", () => {
  let home, bridge, ui, bilder, sshd;
  const page = () => ui.page;
  const status = () => page().evaluate(() => document.querySelector(".status-detail")?.value ?? "");
  const statusIs = (text) => until(async () => (await status()) === text, { what: `status "${text}"` });
  const calls = async (cmd) => (await bridge.timeline()).filter((e) => e.cmd === cmd);
  const row = (path) => page().locator(`.tree-row[data-folder-path="${path}"]`);
  const menuItem = (name) => page().locator(".grid-context-menu").getByRole("menuitem", { name, exact: true });
  const dialog = (name) => page().getByRole("dialog", { name });
  // Panels of running catalogue jobs carry a button; the server-analyses line does not.
  const jobPanels = () => page().locator(".progress-stack .progress-panel").filter({ has: page().locator("button") });
  const jobsEnded = (what, timeout = 60000) => until(async () => (await jobPanels().count()) === 0, { what, timeout });
  const invoke = (cmd, args) => pageInvoke(page(), cmd, args);

  before(async () => {
    home = freshHome();
    bilder = join(home.env.HOME, "Bilder");
    await jpegs(join(bilder, "Alt"), "alt", 2);
    await jpegs(join(bilder, "Reisen"), "reise", 2);
    mkdirSync(join(home.env.HOME, "Medien"));
    // The sshd of the file-server tab, with its trusting ssh wrapper first on PATH.
    sshd = join(home.dir, "sshd");
    mkdirSync(sshd);
    execFileSync(join(root, "tests/support/sshd-fixture"), ["start", sshd], { stdio: "ignore" });
    // Uninstalling moves the running program to the trash: the bridge runs from its own copy.
    const opt = join(home.env.HOME, "opt");
    mkdirSync(opt);
    copyFileSync(join(build, "lumarko-ui-bridge"), join(opt, "lumarko-ui-bridge"));
    chmodSync(join(opt, "lumarko-ui-bridge"), 0o755);
    cpSync(join(build, "resources"), join(opt, "resources"), { recursive: true });
    // The uninstall report is opened with xdg-open; the stand-in notes it.
    const bin = join(home.dir, "bin");
    mkdirSync(bin);
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> ${join(home.dir, "opened.txt")}\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    mkdirSync(join(home.dir, "tmp"));
    bridge = await startBridge(home, {
      program: join(opt, "lumarko-ui-bridge"),
      cwd: home.env.HOME,
      env: { PATH: `${join(sshd, "bin")}:${bin}:${process.env.PATH}`, TMPDIR: join(home.dir, "tmp"), LUMARKO_SONOLINK_URL: "http://127.0.0.1:9" },
    });
    // Every folder row stays expanded.
    ui = await openPage(bridge, { storage: { "lumarko-folder-default-collapse-v1": "1" } });
    await settleStart(ui, bridge);
    await bridge.dialogAnswer(bilder);
    await page().locator(".empty-state button").click();
    await page().locator(".status-count", { hasText: "Gesamt: 4" }).waitFor({ timeout: 60000 });
    await jobsEnded("import ended");
    await expectNoMessage(page());
  });
  after(async () => {
    await ui?.close().catch(() => {});
    bridge?.stop();
    if (sshd) execFileSync(join(root, "tests/support/sshd-fixture"), ["stop", sshd], { stdio: "ignore" });
    home?.cleanup();
  });

  it("relinks moved files after showing the plan, and offers nothing for a folder without them", async () => {
    const alt = join(bilder, "Alt");
    const neu = join(home.env.HOME, "Neu");
    const leer = join(home.env.HOME, "Leer");
    mkdirSync(neu);
    mkdirSync(leer);
    for (const f of ["alt001.jpg", "alt002.jpg"]) renameSync(join(alt, f), join(neu, f));
    const relink = dialog("Verschobene Dateien suchen");

    await bridge.dialogAnswer(leer);
    await row(alt).click({ button: "right" });
    await menuItem("Verschobene Dateien suchen …").click();
    await relink.waitFor();
    assert.match(await relink.innerText(), /Keine eindeutigen Zuordnungen gefunden\. Gegebenenfalls einen anderen oder engeren Suchordner wählen\./);
    assert.equal(await relink.getByRole("button", { name: "0 Dateien verbinden" }).isDisabled(), true);
    await page().screenshot({ path: artifact("dialogs-relink-empty") });
    await relink.getByRole("button", { name: "Abbrechen" }).click();
    await relink.waitFor({ state: "detached" });

    await bridge.clear();
    await bridge.dialogAnswer(neu);
    await row(alt).click({ button: "right" });
    await menuItem("Verschobene Dateien suchen …").click();
    await relink.waitFor();
    assert.deepEqual((await calls("search_relocated_files")).map((c) => c.args), [{ folder: alt, searchFolder: neu }]);
    const text = await relink.innerText();
    assert.match(text, /2 fehlende Dateien · 2 eindeutig zuordenbar · 0 mehrdeutig oder Ziel bereits katalogisiert · 0 ohne Treffer/);
    assert.doesNotMatch(text, /nicht prüfbar/);
    assert.match(text, new RegExp(`→ ${join(neu, "alt001.jpg")}`));
    // The first button has the focus.
    assert.equal(await page().evaluate(() => document.activeElement?.textContent), "Abbrechen");
    await page().screenshot({ path: artifact("dialogs-relink-plan") });
    const plan = (await bridge.timeline()).find((e) => e.cmd === "search_relocated_files");
    await relink.getByRole("button", { name: "2 Dateien verbinden" }).click();
    await statusIs("2 verschobene Dateien wieder verbunden");
    await relink.waitFor({ state: "detached" });
    const applied = await calls("apply_relocated_files");
    assert.equal(applied.length, 1);
    assert.equal(applied[0].args.plan.search_folder, neu);
    assert.equal(applied[0].args.plan.matches.length, 2);
    assert.ok(plan);
    assert.equal(await page().evaluate(() => localStorage.getItem("lumarko-active-folder-path")), neu);
    await page().locator(".asset-card").first().click();
    await page().keyboard.press("Control+z");
    await statusIs("Nichts rückgängig zu machen");
  });

  it("compares with a backup and takes an excluded folder back in", async () => {
    const backup = await invoke("create_catalog_backup");
    assert.equal(backup.ok, true, JSON.stringify(backup));
    await jpegs(bilder, "neu", 1);
    await row(bilder).click({ button: "right" });
    await menuItem("Aktualisieren").click();
    await page().locator(".status-count", { hasText: "Gesamt: 5" }).waitFor({ timeout: 60000 });
    await jobsEnded("refresh ended");

    await bridge.dialogAnswer(backup.reply);
    await bridge.menu("compare_catalog_backup");
    const comparison = dialog("Katalogvergleich");
    await comparison.waitFor().catch(async (e) => {
      throw new Error(`${e.message}; status: ${await status()}; ${JSON.stringify(await calls("compare_catalog_backup"))}`);
    });
    const rows = await comparison.locator(".catalog-comparison-list").locator("h3, article > strong, p").allInnerTexts();
    assert.deepEqual(rows.slice(0, 4), ["Nur aktuell 1", join(bilder, "neu001.jpg"), "Nur Sicherheitskopie 0", "Keine Einträge"]);
    assert.match(await comparison.innerText(), /Der Vergleich ist schreibgeschützt\./);
    await page().screenshot({ path: artifact("dialogs-comparison") });
    await comparison.getByRole("button", { name: "Fertig" }).click();
    await comparison.waitFor({ state: "detached" });

    const reisen = join(bilder, "Reisen");
    await row(reisen).click({ button: "right" });
    await menuItem("Ordner aus Katalog entfernen …").click();
    await dialog("Ordner aus Katalog entfernen").getByRole("button", { name: "Aus Katalog entfernen" }).click();
    await row(reisen).waitFor({ state: "detached" });

    await bridge.clear();
    await row(bilder).click({ button: "right" });
    await menuItem("Ausgeschlossene Ordner verwalten …").click();
    const excluded = dialog("Ausgeschlossene Ordner verwalten");
    await excluded.waitFor();
    assert.match(await excluded.innerText(), /Reisen\s*2 Dateien beim Entfernen/);
    const restore = excluded.getByRole("button", { name: "Ausgewählte wieder aufnehmen" });
    assert.equal(await restore.isDisabled(), true);
    await excluded.getByRole("checkbox").check();
    await page().screenshot({ path: artifact("dialogs-excluded") });
    await restore.click();
    await statusIs("1 Ordner wieder aufgenommen; vollständige Aktualisierung läuft");
    assert.deepEqual((await calls("restore_excluded_folders")).map((c) => c.args), [{ paths: [reisen] }]);
    const cmds = await bridge.timeline();
    const restoreAt = cmds.findIndex((e) => e.cmd === "restore_excluded_folders");
    assert.ok(cmds.slice(restoreAt).some((e) => e.cmd === "start_import" && e.args.path === reisen && e.args.refresh === true));
    await row(reisen).waitFor();
    await jobsEnded("refresh ended");
  });

  it("sets up a file server, checks it against the sshd and saves it; a host that is an option is refused", async () => {
    const prefs = dialog("Voreinstellungen");
    await bridge.menu("open_preferences");
    await prefs.getByRole("button", { name: "Dateiserver", exact: true }).click();
    await prefs.getByText("Noch kein Dateiserver eingerichtet. Fügen Sie einen Dateiserver hinzu.").waitFor();
    await prefs.getByRole("button", { name: "Dateiserver hinzufügen" }).click();
    assert.equal(await prefs.locator(".file-server-list button.active").innerText(), "Neuer Dateiserver");
    assert.equal(await prefs.getByLabel("SSH-Port").inputValue(), "22");
    assert.equal(await prefs.locator(".file-server-mapping").count(), 1);
    assert.equal(await prefs.getByRole("button", { name: "Zuordnung 1 entfernen" }).isDisabled(), true);

    const port = Number(readFileSync(join(sshd, "port"), "utf8"));
    const user = execFileSync("id", ["-un"]).toString().trim();
    const medien = join(home.env.HOME, "Medien");
    await prefs.getByLabel("Serveradresse").fill("127.0.0.1");
    await prefs.getByLabel("SSH-Port").fill(String(port));
    await prefs.getByLabel("Benutzername").fill(user);
    await prefs.getByLabel("Eingebundener Ordner 1").fill(medien);
    await prefs.getByLabel("Ordner auf dem Server 1").fill(medien);
    await bridge.clear();
    await prefs.getByRole("button", { name: "Verbindung prüfen" }).click();
    const line = prefs.locator(".file-server-status");
    await until(async () => !(await line.innerText()).includes("werden geprüft"), { what: "check ended", timeout: 60000 });
    const sent = (await calls("check_remote_video_server"))[0].args.server;
    assert.deepEqual({ host: sent.host, port: sent.port, user: sent.user, mappings: sent.mappings },
      { host: "127.0.0.1", port, user, mappings: [{ localRoot: medien, remoteRoot: medien }] });
    if ((await line.innerText()) === pending("check_remote_video_server")) {
      assert.equal(await prefs.locator(".file-server-result").count(), 0);
    } else {
      const result = prefs.locator(".file-server-result");
      assert.equal(await result.locator("strong").innerText(), hostname());
      assert.match(await result.innerText(), /Zuordnung 1: Ordner stimmt überein; Lesen und Schreiben geprüft\./);
      assert.equal(await line.innerText(), "Verbindung und alle Ordnerzuordnungen erfolgreich geprüft.");
    }
    await page().screenshot({ path: artifact("dialogs-file-server-check") });
    await prefs.getByRole("button", { name: "Speichern" }).click();
    await prefs.waitFor({ state: "detached" });
    const saved = (await calls("save_remote_video_settings"))[0].args.settings;
    assert.equal(saved.version, 2);
    assert.deepEqual(saved.servers.map((s) => [s.name, s.host, s.port]), [["Neuer Dateiserver", "127.0.0.1", port]]);

    // Reopened, the stored server is selected; an option as host never reaches ssh.
    await bridge.menu("open_preferences");
    await prefs.getByLabel("Serveradresse").waitFor();
    assert.equal(await prefs.getByLabel("Serveradresse").inputValue(), "127.0.0.1");
    await prefs.getByLabel("Serveradresse").fill("-oProxyCommand=touch x");
    await prefs.getByRole("button", { name: "Verbindung prüfen" }).click();
    await until(async () => !(await line.innerText()).includes("werden geprüft"), { what: "check ended" });
    await prefs.getByRole("button", { name: "Speichern" }).click();
    await until(async () => (await line.innerText()) === "Neuer Dateiserver: Ungültige SSH-Adresse für Videoexport", { what: "refusal" });
    assert.equal(await prefs.count(), 1);
    await page().screenshot({ path: artifact("dialogs-file-server-refusal") });
    assert.equal(existsSync(join(home.env.HOME, "x")) || existsSync("x"), false);
    await prefs.getByRole("button", { name: "Schließen" }).click();
  });

  it("checks old analysis packages, shows the server jobs' state and pairs Sonolink in capitals", async () => {
    const prefs = dialog("Voreinstellungen");
    await bridge.clear();
    await bridge.menu("open_preferences");
    await prefs.getByRole("button", { name: "Aufräumen", exact: true }).click();
    await prefs.getByRole("button", { name: "Alte Analysepakete prüfen" }).click();
    await until(async () => (await calls("analysis_cleanup")).length === 1, { what: "analysis_cleanup" });
    assert.deepEqual((await calls("analysis_cleanup"))[0].args, { keys: [] });
    const alert = prefs.locator(".analysis-cleanup [role=alert]");
    const summary = prefs.locator(".analysis-cleanup-summary");
    await until(async () => (await alert.count()) + (await summary.count()) > 0, { what: "clean-up answer" });
    if (await alert.count()) assert.equal(await alert.innerText(), pending("analysis_cleanup"));
    else assert.equal(await summary.innerText(), "0 überholte Pakete · 0,00 MB.");
    await page().screenshot({ path: artifact("dialogs-analysis-cleanup") });
    await prefs.getByRole("button", { name: "Schließen" }).click();

    // Until the server jobs can be listed, the stack says why.
    const jobs = await invoke("remote_editor_jobs");
    if (!jobs.ok) await page().locator(".server-analyses-error", { hasText: `Serveranalysen: ${jobs.reply}` }).waitFor();

    await bridge.menu("sonolink_pair");
    const pair = dialog("Sonolink koppeln");
    await pair.waitFor();
    assert.match(await pair.innerText(), /Die Kopplung gilt nur für diesen Rechner\./);
    const koppeln = pair.getByRole("button", { name: "Koppeln" });
    assert.equal(await koppeln.isDisabled(), true);
    await page().keyboard.type("abc1");
    assert.equal(await pair.getByLabel("Kopplungscode").inputValue(), "ABC1");
    await koppeln.click();
    await until(async () => (await calls("sonolink_pair")).length === 1, { what: "sonolink_pair" });
    assert.deepEqual((await calls("sonolink_pair"))[0].args, { code: "ABC1" });
    await until(async () => (await status()) !== "", { what: "pairing answer" });
    if ((await status()) !== "Sonolink gekoppelt") await pair.waitFor();
    await page().screenshot({ path: artifact("dialogs-sonolink-pair") });
    if (await pair.count()) await pair.getByRole("button", { name: "Abbrechen" }).click();
  });

  it("refuses to uninstall during an import, then moves every listed path to the trash", async () => {
    await jpegs(join(home.env.HOME, "Viele"), "v", 400, "16x16");
    await bridge.clear();
    await bridge.dialogAnswer(join(home.env.HOME, "Viele"));
    await bridge.menu("open_import_folder");
    await jobPanels().first().waitFor();
    await bridge.menu("uninstall");
    await statusIs("Bitte laufende Importe, Analysen, Bearbeitungen und Exporte vor der Deinstallation abschließen oder abbrechen.");
    assert.equal(await dialog("Lumarko deinstallieren").count(), 0);
    // The end of the import's thumbnail phase has the page start the image analysis; between the
    // two no panel shows. Only once the page has asked for it and the core is idle again does no
    // job run or start.
    const reports = async () => (await bridge.timeline()).filter((e) => e.line?.event?.endsWith("-progress")).length;
    await untilWorkEnds(async () => (await bridge.commands()).includes("start_analysis_backfill") && (await bridge.idle()), reports,
      { what: "the image analysis after the import" });
    await jobsEnded("import ended");
    await expectNoMessage(page());

    await bridge.clear();
    await bridge.menu("uninstall");
    const un = dialog("Lumarko deinstallieren");
    await un.waitFor();
    assert.equal(await page().evaluate(() => document.activeElement?.textContent), "Abbrechen");
    await un.locator(".uninstall-paths").first().waitFor();
    assert.deepEqual((await calls("uninstall_plan")).map((c) => c.args), [{ catalogs: false, affinity: false, extraCatalogs: [] }]);
    const before = await un.locator(".uninstall-paths").first().locator("li").allInnerTexts();
    await un.getByRole("checkbox", { name: /Ja, auch Katalogdatenbanken/ }).check();
    await until(async () => (await calls("uninstall_plan")).length === 2, { what: "second plan" });
    assert.deepEqual((await calls("uninstall_plan"))[1].args, { catalogs: true, affinity: false, extraCatalogs: [] });
    const planReplies = (await calls("uninstall_plan")).length;
    // The list shown is the second plan's: it differs from the first.
    const list = () => un.locator(".uninstall-paths").first().locator("li").allInnerTexts().catch(() => []);
    await until(async () => (await list()).length > 0 && (await list()).join("\n") !== before.join("\n"), { what: "the catalogue plan" });
    const targets = await list();
    assert.ok(targets.some((t) => t.includes("lumarko-ui-bridge")), targets.join("\n"));
    // No key reaches the grid or the view while the dialog is open.
    await bridge.clear();
    await page().keyboard.press("3");
    await page().keyboard.press("l");
    assert.equal((await calls("set_rating")).length, 0);
    assert.equal(await page().evaluate(() => localStorage.getItem("lumarko-grid-display")), null);
    assert.equal(planReplies, 2);

    const go = un.getByRole("button", { name: "App beenden und in den Papierkorb verschieben" });
    assert.equal(await go.isDisabled(), true);
    await un.getByRole("checkbox", { name: /Ich habe die Liste geprüft/ }).check();
    assert.equal(await go.isDisabled(), false);
    await page().screenshot({ path: artifact("dialogs-uninstall") });
    await go.click();
    assert.equal(await bridge.ended, 0);
    const env = { ...process.env, ...home.env };
    const existing = targets.filter((t) => t.startsWith(home.dir));
    await until(() => {
      const listed = execFileSync("trash-list", { env }).toString();
      return existing.every((t) => listed.includes(t));
    }, { what: "every target in the trash", timeout: 30000 });
    for (const t of existing) assert.equal(existsSync(t), false, t);
    await ui.close().catch(() => {});
    ui = null;
  });
});

describe("missing programs", () => {
  let home, bridge, ui;
  before(async () => {
    home = freshHome();
    // A PATH without ffmpeg and ffprobe.
    const bin = join(home.dir, "bin");
    mkdirSync(bin);
    bridge = await startBridge(home, { env: { PATH: bin } });
    ui = await openPage(bridge);
  });
  after(async () => {
    await ui?.close();
    bridge?.stop();
    home?.cleanup();
  });

  it("names both programs, keeps a wrong folder's refusal in its alert and closes once a folder has them", async () => {
    const notice = ui.page.getByRole("dialog", { name: "FFmpeg und FFprobe fehlen" });
    await notice.waitFor({ timeout: 20000 });
    assert.deepEqual(await notice.getByRole("button").allInnerTexts(), ["Später", "FFmpeg-Ordner auswählen …", "Anleitung öffnen"]);
    assert.equal(await ui.page.evaluate(() => document.activeElement?.textContent), "Anleitung öffnen");
    const text = await notice.innerText();
    assert.match(text, /Zusatzprogramme unter Linux\./);
    assert.match(text, /Eine Änderung der Umgebungsvariablen ist nicht erforderlich\./);
    await ui.page.screenshot({ path: artifact("dialogs-missing-programs") });

    const empty = join(home.dir, "leer");
    mkdirSync(empty);
    await bridge.dialogAnswer(empty);
    await notice.getByRole("button", { name: "FFmpeg-Ordner auswählen …" }).click();
    const alert = notice.getByRole("alert");
    await alert.waitFor();
    const failed = await ui.page.evaluate(() => window.__failures.find((f) => f.startsWith("select_ffmpeg_folder: ")));
    assert.ok(failed);
    assert.equal(await alert.innerText(), JSON.parse(failed.slice("select_ffmpeg_folder: ".length)).reply);
    assert.equal(await ui.page.getByRole("dialog", { name: "Meldung" }).count(), 0);
    await ui.page.screenshot({ path: artifact("dialogs-missing-programs-refused") });

    const tools = join(home.dir, "ffmpeg");
    mkdirSync(tools);
    for (const p of ["ffmpeg", "ffprobe"]) symlinkSync(`/usr/bin/${p}`, join(tools, p));
    await bridge.dialogAnswer(tools);
    await notice.getByRole("button", { name: "FFmpeg-Ordner auswählen …" }).click();
    await notice.waitFor({ state: "detached" });
    await until(async () => /FFmpeg und FFprobe sind eingerichtet\./.test(await ui.page.evaluate(() => document.querySelector(".message-dialog-text")?.value ?? "")),
      { what: "set-up message" });
    await dismissMessages(ui.page, ["FFmpeg und FFprobe sind eingerichtet."]);
  });
});
