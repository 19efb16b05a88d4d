// Dialog benchmark, run by hand: the page in headless Chromium against the real core, with the
// replies of the relocated-files search (10,000 matches) and of the backup comparison (3 × 1,000
// entries) made large on their way to the page. Measured from the reply to the painted dialog
// (both draw the rows in view of their scrolled list), against all the rows set as plain
// innerHTML in the same page.
//   node bench/ui_dialogs_bench.mjs [build-dir]
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const build = process.argv[2] ?? process.env.LUMARKO_BUILD ?? join(root, "build");
process.env.LUMARKO_BUILD = build;
const { dismissMessages, freshHome, openPage, settleStart, startBridge } = await import("../tests/ui/harness.mjs");

const limitMs = 200;
const ratioTarget = 3;
const rounds = 5;
const matches = 10000;
const perSection = 1000;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const plan = {
  database: "", catalog_id: "", folder: "/mnt/Medien/Alt", search_folder: "/mnt/Medien/Neu", missing: matches, ambiguous: 0, not_found: 0,
  unavailable: 0,
  matches: Array.from({ length: matches }, (_, i) => ({
    asset_id: i + 1, old_path: `/mnt/Medien/Alt/Reise ${i % 97}/Bild ${i}.jpg`, new_path: `/mnt/Medien/Neu/Reise ${i % 97}/Bild ${i}.jpg`, file_size: 1000 + i,
  })),
};
const entry = (side, i) => ({
  path: `/mnt/Medien/${side}/Bild ${i}.jpg`, current_keywords: `a, b${i % 7}`, backup_keywords: "a", current_location: "Köln", backup_location: "Köln",
  current_rating: i % 6, backup_rating: 0, current_date: "", backup_date: "",
});
const comparison = {
  backup_name: "Hauptkatalog 2026-12-16 01-00-00.sqlite3",
  current_only: Array.from({ length: perSection }, (_, i) => entry("neu", i)),
  backup_only: Array.from({ length: perSection }, (_, i) => entry("alt", i)),
  changed: Array.from({ length: perSection }, (_, i) => entry("beide", i)),
  current_only_count: perSection, backup_only_count: perSection, changed_count: 1500,
};
const fakes = { search_relocated_files: plan, compare_catalog_backup: comparison, choose_folder: "/mnt/Medien/Neu" };

const home = freshHome();
let bridge, ui;
try {
  const bilder = join(home.env.HOME, "Bilder");
  mkdirSync(bilder);
  execFileSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "2", join(bilder, "b%03d.jpg")]);
  bridge = await startBridge(home);
  ui = await openPage(bridge, { storage: { "lumarko-folder-default-collapse-v1": "1" } });
  const { page } = ui;
  await settleStart(ui, bridge);
  await bridge.dialogAnswer(bilder);
  await page.locator(".empty-state button").click();
  await page.locator(".status-count", { hasText: "Gesamt: 2" }).waitFor({ timeout: 60000 });
  await dismissMessages(page);

  await page.route("**/invoke", async (route) => {
    const m = JSON.parse(route.request().postData() ?? "{}");
    if (m.cmd in fakes) return route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: true, reply: fakes[m.cmd] }) });
    return route.fallback();
  });
  // The moment the page has the reply, and frames until the rows are painted.
  await page.evaluate(() => {
    const h = window.webkit.messageHandlers.lumarko;
    const send = h.postMessage;
    window.__replyAt = {};
    h.postMessage = async (m) => {
      const r = await send(m);
      window.__replyAt[m.cmd] = performance.now();
      return r;
    };
    window.__paintedWhen = (selector, count) =>
      new Promise((done) => {
        const check = () => {
          if (document.querySelectorAll(selector).length >= count)
            requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0));
          else requestAnimationFrame(check);
        };
        check();
      });
    // The peer: the same rows as one innerHTML assignment, painted.
    window.__plain = async (html) => {
      const t0 = performance.now();
      const box = document.createElement("div");
      box.className = "preferences-backdrop";
      box.innerHTML = html;
      document.body.append(box);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const ms = performance.now() - t0;
      box.remove();
      return ms;
    };
  });

  const escape = (s) => String(s).replace(/[&<>]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;" })[c]);
  const relinkHtml = `<div class="confirm-panel relink-panel"><div class="relink-results">${plan.matches
    .map((m) => `<div class="relink-result"><span>${escape(m.old_path)}</span><strong>→ ${escape(m.new_path)}</strong></div>`)
    .join("")}</div></div>`;
  const diff = (e) => `Tags: aktuell „${e.current_keywords}“ · Kopie „${e.backup_keywords}“\nBewertung: aktuell ${e.current_rating} · Kopie ${e.backup_rating}`;
  const comparisonHtml = `<div class="preferences-panel comparison-panel"><div class="catalog-comparison-list">${[comparison.current_only, comparison.backup_only, comparison.changed]
    .map((list) => `<section><h3>Titel <small>1.000</small></h3>${list.map((e) => `<article><strong>${escape(e.path)}</strong><pre>${escape(diff(e))}</pre></article>`).join("")}</section>`)
    .join("")}</div></div>`;

  const row = page.locator(`.tree-row[data-folder-path="${bilder}"]`);
  const relink = [];
  const comparing = [];
  const plainRelink = [];
  const plainComparison = [];
  for (let i = 0; i < rounds; i++) {
    await row.click({ button: "right" });
    const painted = page.evaluate(() => window.__paintedWhen(".relink-result", 1));
    await page.locator(".grid-context-menu").getByRole("menuitem", { name: "Verschobene Dateien suchen …" }).click();
    const at = await painted;
    relink.push(at - (await page.evaluate(() => window.__replyAt.search_relocated_files)));
    await page.getByRole("dialog", { name: "Verschobene Dateien suchen" }).getByRole("button", { name: "Abbrechen" }).click();
    plainRelink.push(await page.evaluate((html) => window.__plain(html), relinkHtml));

    const shown = page.evaluate(() => window.__paintedWhen(".catalog-comparison-list article", 1));
    await bridge.menu("compare_catalog_backup");
    const first = await shown;
    comparing.push(first - (await page.evaluate(() => window.__replyAt.compare_catalog_backup)));
    await page.getByRole("dialog", { name: "Katalogvergleich" }).getByRole("button", { name: "Fertig" }).click();
    plainComparison.push(await page.evaluate((html) => window.__plain(html), comparisonHtml));
  }
  const report = (what, ms, peer) => {
    const m = median(ms);
    const p = median(peer);
    console.log(`${what}: Median ${m.toFixed(1)} ms nach der Antwort (Ziel ≤ ${limitMs} ms); innerHTML derselben Zeilen ${p.toFixed(1)} ms ` +
      `(Verhältnis ${(m / p).toFixed(2)}, Ziel ≤ ${ratioTarget})`);
  };
  report(`Verschobene Dateien, ${matches} Treffer`, relink, plainRelink);
  report(`Katalogvergleich, 3 × ${perSection} Einträge`, comparing, plainComparison);
  if (ui.errors.length) console.log(`Seitenfehler: ${ui.errors.join(" | ")}`);
} finally {
  await ui?.close();
  bridge?.stop();
  home.cleanup();
}
