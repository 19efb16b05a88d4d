// Opt-in Chromium trace for the UI benches: with LUMARKO_TRACE=FILE the walk is traced with the
// renderer's CPU profiler, written to FILE (open it in the DevTools "Performance" panel), and each
// main-thread task over the limit is printed with its thread time, its heaviest trace events and
// the functions with the most self time in it. Thread time tells more than wall time on a loaded
// machine.
import { readFileSync } from "node:fs";

const categories = [
  "devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame",
  "v8", "v8.execute", "blink.user_timing", "disabled-by-default-v8.cpu_profiler", "disabled-by-default-v8.gc",
  "disabled-by-default-devtools.timeline.stack",
];

export const tracePath = process.env.LUMARKO_TRACE || null;

export async function startTrace(ui) {
  if (tracePath) await ui.browser.startTracing(ui.page, { path: tracePath, categories });
}

export async function stopTrace(ui, limitMs) {
  if (!tracePath) return;
  await ui.browser.stopTracing();
  for (const line of summarise(JSON.parse(readFileSync(tracePath, "utf8")), limitMs)) console.log(line);
}

const ms = (us) => (us / 1000).toFixed(1);

function summarise(trace, limitMs) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const names = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") names.set(`${e.pid}:${e.tid}`, e.args.name);
  const mainKey = [...names].find(([, n]) => n === "CrRendererMain")?.[0];
  if (!mainKey) return ["Spur: kein Hauptthread des Renderers gefunden"];
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === mainKey);
  const tasks = onMain.filter((e) => e.ph === "X" && (e.name === "RunTask" || e.name === "ThreadControllerImpl::RunTask"));
  const samples = profileSamples(events, mainKey);
  const total = tasks.reduce((n, t) => n + (t.tdur ?? 0), 0);
  const out = [`Spur: ${tasks.length} Aufgaben, Hauptthread-CPU ${ms(total)} ms, Datei ${tracePath}`];
  const long = tasks.filter((t) => t.dur > limitMs * 1000).sort((a, b) => b.dur - a.dur);
  const busy = tasks.filter((t) => (t.tdur ?? 0) > limitMs * 1000).length;
  out.push(`Spur: ${long.length} Aufgaben über ${limitMs} ms Wandzeit, ${busy} über ${limitMs} ms CPU`);
  for (const t of long.slice(0, 20)) {
    const end = t.ts + t.dur;
    const inside = onMain.filter((e) => e.ph === "X" && e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= end);
    const byName = new Map();
    for (const e of inside) byName.set(e.name, (byName.get(e.name) ?? 0) + (e.dur ?? 0));
    const heavy = [...byName].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, d]) => `${n} ${ms(d)}`).join(", ");
    const self = new Map();
    for (const s of samples) if (s.ts >= t.ts && s.ts < end) self.set(s.fn, (self.get(s.fn) ?? 0) + s.dt);
    const fns = [...self].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([n, d]) => `${n} ${ms(d)}`).join(", ");
    out.push(`  ${ms(t.dur)} ms (CPU ${ms(t.tdur ?? 0)}) bei ${ms(t.ts - tasks[0].ts)} ms: ${heavy}`);
    if (fns) out.push(`    Eigenzeit: ${fns}`);
  }
  return out;
}

// The sampled stacks of the main thread's profile as (time, leaf function, interval).
function profileSamples(events, mainKey) {
  const ids = new Set(events.filter((e) => e.name === "Profile" && `${e.pid}:${e.tid}` === mainKey).map((e) => e.id));
  const nodes = new Map();
  const out = [];
  let ts = null;
  for (const e of events) {
    if (!ids.has(e.id)) continue;
    if (e.name === "Profile") ts = e.args?.data?.startTime ?? ts;
    if (e.name !== "ProfileChunk") continue;
    const data = e.args?.data ?? {};
    for (const n of data.cpuProfile?.nodes ?? []) {
      const f = n.callFrame ?? {};
      nodes.set(`${e.id}:${n.id}`, f.functionName || (f.url ? `(${f.url.split("/").pop()}:${f.lineNumber})` : "(anonym)"));
    }
    const samples = data.cpuProfile?.samples ?? [];
    const deltas = data.timeDeltas ?? [];
    for (let i = 0; i < samples.length; i++) {
      ts = (ts ?? e.ts) + (deltas[i] ?? 0);
      const fn = nodes.get(`${e.id}:${samples[i]}`) ?? "?";
      if (fn !== "(idle)" && fn !== "(program)") out.push({ ts, fn, dt: Math.max(0, deltas[i + 1] ?? 0) });
    }
  }
  return out;
}
