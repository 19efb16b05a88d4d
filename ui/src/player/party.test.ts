import { describe, expect, it, vi } from "vitest";
import { makeClient } from "../api/client";
import { readPartyMode } from "../app/settings";
import { GainController } from "./gain";
import { ListPlayer, lastTrackText, type Track } from "./listPlayer";
import { crossfadeEnvelopes, durationFromText, endTransition, gainValue, leadInJump, nextPartyMode } from "./party";

const mem = (v: string | null) => ({ getItem: () => v, setItem: () => {}, removeItem: () => {} });

describe("party modes", () => {
  it.each([
    ["fade", "crossfade"], ["true", "cut"], [null, "crossfade"], ["run", "run"], ["dip", "dip"], ["nonsense", "crossfade"],
  ])("stored %s reads as %s", (v, mode) => expect(readPartyMode(mem(v))).toBe(mode));

  it("cycles run → cut → dip → crossfade → run", () => {
    expect(["run", "cut", "dip", "crossfade"].map((m) => nextPartyMode(m as never))).toEqual(["cut", "dip", "crossfade", "run"]);
  });

  const s4 = { leading_seconds: 1, trailing_seconds: 4 };
  it.each<[string, Parameters<typeof endTransition>, string | null]>([
    ["cut jumps at duration − 4 s", ["cut", 16, 20, s4, true], "jumpToEnd"],
    ["cut waits before it", ["cut", 15.9, 20, s4, true], null],
    ["cut plays a 0.3 s lead-out to the end", ["cut", 19.8, 20, { leading_seconds: 0, trailing_seconds: 0.3 }, true], null],
    ["cross-fade 3 s before the sound end", ["crossfade", 13, 20, s4, true], "crossfade"],
    ["cross-fade waits before that", ["crossfade", 12.9, 20, s4, true], null],
    ["cross-fade 3 s before the end with a short lead-out", ["crossfade", 17, 20, { leading_seconds: 0, trailing_seconds: 0.2 }, true], "crossfade"],
    ["the last track plays out without cross-fade", ["crossfade", 19, 20, s4, false], null],
    ["dip fades out the last track too", ["dip", 13, 20, s4, false], "dipOut"],
    ["run never", ["run", 19.9, 20, s4, true], null],
    ["unknown duration never", ["crossfade", 5, Number.NaN, s4, true], null],
  ])("%s", (_n, args, expected) => expect(endTransition(...args)).toBe(expected));

  it("skips a lead-in of at least 0.5 s when the position is still before it", () => {
    expect(leadInJump("cut", 0, { leading_seconds: 1, trailing_seconds: 0 })).toBe(1);
    expect(leadInJump("cut", 0, { leading_seconds: 0.4, trailing_seconds: 0 })).toBeNull();
    expect(leadInJump("cut", 2, { leading_seconds: 1, trailing_seconds: 0 })).toBeNull();
    expect(leadInJump("run", 0, { leading_seconds: 1, trailing_seconds: 0 })).toBeNull();
  });

  it("cross-fades with equal power and turns −6 dB into about 0.501", () => {
    for (const i of [0, 0.25, 0.5, 0.9, 1]) {
      const e = crossfadeEnvelopes(i);
      expect(e.old ** 2 + e.next ** 2).toBeCloseTo(1);
    }
    expect(crossfadeEnvelopes(0)).toEqual({ old: 1, next: 0 });
    expect(gainValue(1, -6)).toBeCloseTo(0.501, 3);
    expect(gainValue(Number.NaN, 0)).toBe(1);
    expect(gainValue(2, 0)).toBe(1);
  });

  it("reads duration texts", () => {
    expect([durationFromText("3:05"), durationFromText("1:02:03"), durationFromText("kaputt"), durationFromText(null)]).toEqual([185, 3723, 0, 0]);
  });
});

describe("gain controller", () => {
  it("routes an element through a gain node only once a gain is needed, and resets it", () => {
    const gain = { gain: { value: 1 }, connect: vi.fn((x) => x) };
    const ctx = {
      state: "running", resume: vi.fn(async () => {}), destination: {},
      createMediaElementSource: vi.fn(() => ({ connect: () => gain })), createGain: () => gain,
    };
    const g = new GainController(() => ctx as never);
    const el = { volume: 1, crossOrigin: null } as unknown as HTMLMediaElement;
    g.apply(el, 0, 0.5);
    expect(el.volume).toBe(0.5);
    expect(ctx.createMediaElementSource).not.toHaveBeenCalled();
    g.apply(el, -6);
    expect(el.volume).toBe(1);
    expect(g.value(el)).toBeCloseTo(0.2505, 3);
    g.apply(el, 0, 1);
    expect(g.value(el)).toBe(1);
    g.apply(el, -6, 1);
    expect(ctx.createMediaElementSource).toHaveBeenCalledTimes(1);
    g.reset(el);
    expect(g.value(el)).toBe(1);
  });
});

/** A media element the tests drive by hand. */
class FakeAudio extends EventTarget {
  attrs = new Map<string, string>();
  paused = true;
  ended = false;
  seeking = false;
  /** Positions set from outside: the player's seeks and the tests' own. */
  sets = 0;
  private time = 0;
  get currentTime() {
    return this.time;
  }
  set currentTime(v: number) {
    this.time = v;
    this.sets++;
  }
  duration = Number.NaN;
  readyState = 0;
  error = null;
  networkState = 1;
  volume = 1;
  crossOrigin: string | null = null;
  preload = "";
  plays = 0;
  set src(v: string) {
    this.attrs.set("src", v);
  }
  get src() {
    return this.attrs.get("src") ?? "";
  }
  getAttribute(n: string) {
    return this.attrs.get(n) ?? null;
  }
  removeAttribute(n: string) {
    this.attrs.delete(n);
  }
  loads = 0;
  load() {
    this.loads++;
    this.ended = false;
  }
  play() {
    this.plays++;
    this.paused = false;
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatchEvent(new Event("pause"));
  }
}

function player(tracks: Track[], call: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const els: FakeAudio[] = [];
  const status: string[] = [];
  const clock = { ms: 0 };
  const p = new ListPlayer({
    now: () => clock.ms, frame: () => 0, cancelFrame: () => {},
    client: makeClient(call as never), storage: null, base: () => "http://m/", listView: async () => tracks, select: () => {}, status: (t) => status.push(t),
    reloadView: () => {}, sendState: () => {}, makeElement: () => {
      const e = new FakeAudio();
      els.push(e);
      return e as unknown as HTMLAudioElement;
    },
    gain: new GainController(() => { throw new Error("no audio graph in tests"); }),
  });
  return { p, els, status, clock };
}

const tracks: Track[] = [
  { id: 1, path: "/m/a.mp3", extension: "mp3" },
  { id: 2, path: "/m/b.aiff", extension: "aiff" },
  { id: 3, path: "/m/c.mp3", extension: "mp3" },
];
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("list player", () => {
  it("leaves only the second track playing when it starts while the first prepares its playable copy", async () => {
    let copy: (p: string) => void = () => {};
    const call = vi.fn((cmd: string) => (cmd === "playable_audio_path" ? new Promise((r) => (copy = r)) : Promise.resolve(null)));
    const { p, els } = player(tracks, call);
    p.setListMode(false);
    p.toggleOrStart(tracks[1], 1);
    await flush();
    p.toggleOrStart(tracks[2], 2);
    await flush();
    copy("/tmp/b.wav");
    await flush();
    expect(p.state.get().currentId).toBe(3);
    expect(els[0].src).toBe("http://m/" + encodeURIComponent("/m/c.mp3"));
    expect(els[0].paused).toBe(false);
    expect(els[1].paused).toBe(true);
  });

  it("plays the view as a list, advances on the end and says when the list ends", async () => {
    const call = vi.fn(async () => null);
    const { p, els, status } = player(tracks, call);
    p.toggleOrStart(tracks[0], 0);
    await vi.waitFor(() => expect(els[0].plays).toBe(1));
    expect(call).toHaveBeenCalledWith("cached_loudness_gain", { assetId: 1 });
    els[0].dispatchEvent(new Event("ended"));
    await flush();
    expect(p.state.get().currentId).toBe(2);
    await p.step(1);
    expect(p.state.get().currentId).toBe(3);
    await p.step(1);
    expect(status[status.length - 1]).toBe(lastTrackText);
    p.stop();
    expect(p.state.get()).toMatchObject({ currentId: null, playing: false });
  });

  it("drops removed tracks: the next one left starts, or the player stops", async () => {
    const call = vi.fn(async () => null);
    const { p } = player(tracks, call);
    p.toggleOrStart(tracks[0], 0);
    await vi.waitFor(() => expect(p.state.get().currentId).toBe(1));
    await flush();
    p.dropTracks([1, 2]);
    expect(p.state.get().currentId).toBe(3);
    p.dropTracks([3]);
    expect(p.state.get().currentId).toBeNull();
  });

  it("in cut mode jumps to the end at the lead-out and skips the next track's lead-in", async () => {
    const call = vi.fn(async (cmd: string) => (cmd === "party_silence" ? { leading_seconds: 1, trailing_seconds: 4 } : null));
    const { p, els, clock } = player(tracks, call);
    p.setPartyMode("cut");
    p.toggleOrStart(tracks[0], 0);
    await vi.waitFor(() => expect(els[0].currentTime).toBe(1));
    els[0].duration = 20;
    clock.ms += 15000;
    els[0].currentTime = 16;
    els[0].dispatchEvent(new Event("timeupdate"));
    expect(els[0].currentTime).toBe(20);
    p.stop();
  });

  const pair: Track[] = [
    { id: 1, path: "/m/a.flac", extension: "flac", filename: "a.flac" },
    { id: 2, path: "/m/b.mp3", extension: "mp3", filename: "b.mp3" },
  ];
  const silence = { leading_seconds: 2, trailing_seconds: 4 };

  it("never marks a track it jumped to the end of as unplayable, also when the end comes without a seek event", async () => {
    const call = vi.fn(async (cmd: string) => (cmd === "party_silence" ? silence : null));
    const { p, els, status, clock } = player(pair, call);
    p.setPartyMode("cut");
    p.toggleOrStart(pair[0], 0);
    await vi.waitFor(() => expect(els[0].currentTime).toBe(2));
    els[0].duration = 20;
    clock.ms += 14000;
    els[0].currentTime = 16;
    els[0].dispatchEvent(new Event("timeupdate"));
    expect(els[0].currentTime).toBe(20);
    els[0].ended = true;
    els[0].dispatchEvent(new Event("ended"));
    await vi.waitFor(() => expect(p.state.get().currentId).toBe(2));
    expect(p.state.get().failed).toEqual([]);
    expect(status).toEqual([]);
    p.stop();
  });

  it("skips the lead-in of a track cross-faded in once its silence arrives, when the fade began before it", async () => {
    let second: (s: typeof silence) => void = () => {};
    const call = vi.fn((cmd: string, args: Record<string, unknown>) =>
      cmd !== "party_silence" ? Promise.resolve(null) : args.assetId === 1 ? Promise.resolve(silence) : new Promise((r) => (second = r)));
    const { p, els, clock } = player(pair, call);
    p.setPartyMode("crossfade");
    p.toggleOrStart(pair[0], 0);
    await vi.waitFor(() => expect(els[0].currentTime).toBe(2));
    await vi.waitFor(() => expect(els[1].src).toContain("b.mp3"));
    els[0].duration = 20;
    els[1].readyState = 4;
    clock.ms += 11000;
    els[0].currentTime = 13;
    els[0].dispatchEvent(new Event("timeupdate"));
    await vi.waitFor(() => expect(els[1].paused).toBe(false));
    expect(p.state.get().currentId).toBe(2);
    expect(els[1].currentTime).toBe(0);
    second(silence);
    await vi.waitFor(() => expect(els[1].currentTime).toBe(2));
    p.stop();
  });

  it("loads a playing track that stands at one position for 2 s again there, and leaves one that moves", async () => {
    vi.useFakeTimers();
    try {
      const call = vi.fn(async () => null);
      const { p, els, clock } = player(pair, call);
      p.setPartyMode("run");
      p.toggleOrStart(pair[0], 0);
      await vi.advanceTimersByTimeAsync(0);
      const el = els[0];
      el.duration = 20;
      el.currentTime = 5;
      const tick = async (ms: number, move = 0) => {
        for (let t = 0; t < ms; t += 200) {
          if (move) el.currentTime += move;
          clock.ms += 200;
          await vi.advanceTimersByTimeAsync(200);
        }
      };
      const loads = el.loads, plays = el.plays;
      await tick(4000, 0.2);
      await tick(1800);
      expect([el.loads - loads, el.plays - plays]).toEqual([0, 0]);
      await tick(400);
      expect([el.loads - loads, el.plays - plays]).toEqual([1, 1]);
      expect(el.currentTime).toBeCloseTo(9);
      expect(p.state.get().failed).toEqual([]);
      p.stop();
    } finally {
      vi.useRealTimers();
    }
  });

  it("counts a track as played from where a skip landed, also past its target", async () => {
    const call = vi.fn(async () => null);
    const { p, els, status, clock } = player(pair, call);
    p.setPartyMode("run");
    p.toggleOrStart(pair[0], 0);
    await vi.waitFor(() => expect(els[0].plays).toBe(1));
    const el = els[0];
    el.duration = 20;
    p.seekBy(5);
    el.currentTime = 6.3;
    el.dispatchEvent(new Event("seeked"));
    for (let t = 6.3; t < 20; t += 0.25) {
      clock.ms += 250;
      el.currentTime = t;
      el.dispatchEvent(new Event("timeupdate"));
    }
    el.currentTime = 20;
    el.pause();
    el.ended = true;
    el.dispatchEvent(new Event("ended"));
    await vi.waitFor(() => expect(p.state.get().currentId).toBe(2));
    expect([p.state.get().failed, status]).toEqual([[], []]);
    p.stop();
  });

  it("loads a track whose stream ran out early again where it stopped, and names it when it runs out there again", async () => {
    const call = vi.fn(async () => null);
    const { p, els, status, clock } = player(pair, call);
    p.setPartyMode("run");
    p.toggleOrStart(pair[0], 0);
    await vi.waitFor(() => expect(els[0].plays).toBe(1));
    const el = els[0];
    el.duration = 20;
    el.dispatchEvent(new Event("timeupdate"));
    clock.ms += 8000;
    el.currentTime = 8;
    el.dispatchEvent(new Event("timeupdate"));
    // As a media element ends: paused first, then ended.
    const runOut = () => {
      el.currentTime = 20;
      el.pause();
      el.ended = true;
      el.dispatchEvent(new Event("ended"));
    };
    runOut();
    expect([el.currentTime, el.paused, el.plays]).toEqual([8, false, 2]);
    expect([p.state.get().currentId, p.state.get().failed, status]).toEqual([1, [], []]);
    clock.ms += 300;
    runOut();
    await vi.waitFor(() => expect(p.state.get().currentId).toBe(2));
    expect(p.state.get().failed).toEqual([1]);
    expect(status).toEqual(["Diese Audiodatei kann nicht vollständig wiedergegeben werden: „a.flac“ endet nach 8 s von 20 s."]);
    p.stop();
  });
});
