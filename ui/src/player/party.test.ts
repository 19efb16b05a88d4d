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
  currentTime = 0;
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
  load() {}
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
  const p = new ListPlayer({
    client: makeClient(call as never), storage: null, base: () => "http://m/", listView: async () => tracks, select: () => {}, status: (t) => status.push(t),
    reloadView: () => {}, sendState: () => {}, makeElement: () => {
      const e = new FakeAudio();
      els.push(e);
      return e as unknown as HTMLAudioElement;
    },
    gain: new GainController(() => { throw new Error("no audio graph in tests"); }),
  });
  return { p, els, status };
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
    const { p, els } = player(tracks, call);
    p.setPartyMode("cut");
    p.toggleOrStart(tracks[0], 0);
    await vi.waitFor(() => expect(els[0].currentTime).toBe(1));
    els[0].duration = 20;
    els[0].currentTime = 16;
    els[0].dispatchEvent(new Event("timeupdate"));
    expect(els[0].currentTime).toBe(20);
    p.stop();
  });
});
