// The list player of the main window: audio of the view played as a playlist over two hidden
// audio elements, with the party modes' transitions and the loudness compensation.
// Every asynchronous step carries the load generation it began with and gives up when a newer
// start happened; the marks (cross-faded in, transition started, preloaded) make each
// transition run once.
import { unprompted } from "../api/failureJournal";
import { errorText, type Client } from "../api/client";
import { keys, readPlaybackSettings, writeSetting, type KeyValueStorage } from "../app/settings";
import { mediaUrl } from "../app/mediaUrl";
import { createStore, type Store } from "../app/store";
import { mediaTypeOf } from "../app/grid";
import { GainController } from "./gain";
import { brokenEndText, PlaybackTrace, shortestTrackSeconds } from "./playbackTrace";
import { crossfadeEnvelopes, durationFromText, endTransition, fadeSeconds, leadInJump, type PartyMode, type PartySilence } from "./party";

export interface Track {
  id: number;
  path: string;
  extension?: string | null;
  filename?: string;
  /** The catalogue's duration text ("m:ss"). */
  audio_duration?: string | null;
}

export interface PlayerShared {
  currentId: number | null;
  playing: boolean;
  currentTime: number;
  duration: number;
  failed: number[];
  revealCounter: number;
  trimmingId: number | null;
  listMode: boolean;
  partyMode: PartyMode;
  loudness: boolean;
}


export interface PlayerDeps {
  client: Client;
  storage: KeyValueStorage | null;
  base: () => string;
  /** Every asset of the view, in view order. */
  listView: () => Promise<Track[]>;
  /** Selects an asset in the grid at its view index. */
  select: (track: Track, index: number | null, reveal: boolean) => void;
  status: (text: string) => void;
  reloadView: () => void;
  sendState: (s: { currentTime: number; duration: number; playing: boolean }) => void;
  makeElement?: () => HTMLAudioElement;
  gain?: GainController;
  frame?: (cb: (now: number) => void) => number;
  cancelFrame?: (id: number) => void;
  now?: () => number;
}

/** The failures name the file: in a list the failing track is not the one the user started. */
export const cannotPlayText = (name: string) => `Diese Audiodatei kann nicht wiedergegeben werden: „${name}“`;
export const cannotResumeText = (name: string) => `Diese Audiodatei kann nicht wiedergegeben werden: „${name}“. Erneut starten, um sie neu zu laden.`;
const nameOf = (t: Track) => t.filename || t.path.split("/").filter(Boolean).pop() || t.path;
export const firstTrackText = "Dies ist der erste Track der Liste.";
export const lastTrackText = "Dies ist der letzte Track der Liste.";
const pollMs = 200;
/** A playing element whose position stands this long is loaded again where it stands. */
export const standMs = 2000;
const aiff = ["aif", "aiff", "aifc"];

const isAbort = (e: unknown) => e instanceof DOMException && e.name === "AbortError";

export class ListPlayer {
  readonly state: Store<PlayerShared>;
  private readonly els: [HTMLAudioElement, HTMLAudioElement];
  private activeIndex = 0;
  private current: Track | null = null;
  private queue: Track[] = [];
  private queueIndex = -1;
  private viewIndex = new Map<number, number>();
  private queueActive = false;
  private shouldPlay = false;
  private loading = false;
  private generation = 0;
  private queueRequest = 0;
  private transitionId: number | null = null;
  private crossfadingId: number | null = null;
  private preloadedId: number | null = null;
  private preloadingId: number | null = null;
  private dipWaitingId: number | null = null;
  private fade: { stop: () => void } | null = null;
  private silences = new Map<number, PartySilence>();
  private gains = new Map<number, number>();
  private gainAsked = new Set<number>();
  private reported = new Map<number, number>();
  private held = new WeakMap<HTMLAudioElement, Track>();
  private traces = new WeakMap<HTMLAudioElement, PlaybackTrace>();
  private standing = new WeakMap<HTMLAudioElement, { pos: number; since: number }>();
  /** Where an element's track was last loaded again after its stream ran out early. */
  private resumedAt = new WeakMap<HTMLAudioElement, { id: number; at: number }>();
  private poll: ReturnType<typeof setInterval> | null = null;
  private readonly gainCtl: GainController;

  constructor(private readonly d: PlayerDeps) {
    const settings = readPlaybackSettings(d.storage);
    this.state = createStore<PlayerShared>({
      currentId: null, playing: false, currentTime: 0, duration: 0, failed: [], revealCounter: 0, trimmingId: null,
      listMode: true, partyMode: settings.partyMode, loudness: settings.loudness,
    });
    this.gainCtl = d.gain ?? new GainController();
    const make = d.makeElement ?? (() => {
      const el = document.createElement("audio");
      el.className = "grid-audio-player";
      el.hidden = true;
      document.body.appendChild(el);
      return el;
    });
    this.els = [make(), make()];
    for (const el of this.els) {
      el.crossOrigin = "anonymous";
      el.preload = "auto";
      this.wire(el);
    }
  }

  // ---- what the shell and the viewer read ----

  get active(): HTMLAudioElement {
    return this.els[this.activeIndex];
  }
  private get other(): HTMLAudioElement {
    return this.els[1 - this.activeIndex];
  }
  get currentTrack(): Track | null {
    return this.current;
  }
  /** The active element when it holds this asset. */
  elementFor(id: number): HTMLAudioElement | null {
    return this.current?.id === id ? this.active : null;
  }
  private get mode() {
    return this.state.get().partyMode;
  }
  private frame(cb: (now: number) => void) {
    return (this.d.frame ?? ((f) => requestAnimationFrame(f)))(cb);
  }
  private cancelFrame(id: number) {
    (this.d.cancelFrame ?? ((i) => cancelAnimationFrame(i)))(id);
  }
  private now() {
    return (this.d.now ?? (() => performance.now()))();
  }

  // ---- gain ----

  private trackGain(id: number | undefined) {
    if (id === undefined || !this.state.get().loudness) return 0;
    return this.gains.get(id) ?? 0;
  }
  private setEnvelope(el: HTMLAudioElement, envelope?: number) {
    this.gainCtl.apply(el, this.trackGain(this.held.get(el)?.id), envelope);
  }
  private fetchGain(track: Track) {
    if (this.gainAsked.has(track.id)) return;
    this.gainAsked.add(track.id);
    // The player's own reads beside playback: without them it plays on unchanged.
    unprompted(() => this.d.client.cachedLoudnessGain(track.id)).then(
      (db) => {
        if (typeof db !== "number" || !Number.isFinite(db)) return;
        this.gains.set(track.id, db);
        if (this.current?.id === track.id) this.setEnvelope(this.active);
      },
      () => {},
    );
  }

  // ---- party silence ----

  private async silenceOf(track: Track): Promise<PartySilence | null> {
    const known = this.silences.get(track.id);
    if (known) return known;
    try {
      const s = await unprompted(() => this.d.client.partySilence(track.id));
      if (s && typeof s === "object") this.silences.set(track.id, s);
      return s ?? null;
    } catch {
      return null;
    }
  }

  private applySilence(track: Track) {
    if (this.mode === "run") return;
    void this.silenceOf(track).then((s) => {
      const el = this.active;
      if (this.mode === "run" || this.current?.id !== track.id || this.held.get(el)?.id !== track.id) return;
      const jump = leadInJump(this.mode, el.currentTime, s);
      if (jump === null) return;
      if (this.mode === "dip") {
        this.setEnvelope(el, 0);
        this.dipWaitingId = track.id;
      }
      this.place(el, jump);
      if (this.mode === "dip" && !el.paused) this.dipIn();
    });
  }

  // ---- sources ----

  private async sourceOf(track: Track): Promise<string> {
    const base = this.d.base();
    if (aiff.includes((track.extension ?? "").toLowerCase())) {
      const p = await this.d.client.playableAudioPath(track.id);
      return mediaUrl(base, p || track.path);
    }
    return mediaUrl(base, track.path);
  }

  /**
   * Every position the player sets counts as reached at once: WebKit may report the seek later, or
   * end a track jumped to its end without one, and a jump is no sign of a broken file.
   */
  private place(el: HTMLAudioElement, seconds: number) {
    el.currentTime = seconds;
    this.traceOf(el).reset(seconds, this.now());
    this.standing.delete(el);
  }

  private empty(el: HTMLAudioElement) {
    el.pause();
    el.removeAttribute("src");
    el.load();
    this.held.delete(el);
  }

  private stopFade() {
    this.fade?.stop();
    this.fade = null;
  }

  private markFailed(id: number, failed: boolean) {
    const f = this.state.get().failed;
    if (failed === f.includes(id)) return;
    this.state.set({ failed: failed ? [...f, id] : f.filter((x) => x !== id) });
  }

  private lastSent = "";
  private publish() {
    const s = this.state.get();
    const payload = { currentTime: s.currentTime, duration: s.duration, playing: s.playing };
    // The 200 ms poll repeats unchanged states; the full window needs each one once.
    const key = JSON.stringify(payload);
    if (key === this.lastSent) return;
    this.lastSent = key;
    this.d.sendState(payload);
  }

  // ---- starting ----

  /** Starts a track on the active element (single start and every advance without cross-fade). */
  async start(track: Track) {
    const gen = ++this.generation;
    this.current = track;
    this.loading = true;
    this.shouldPlay = true;
    this.crossfadingId = this.preloadedId = this.preloadingId = this.transitionId = null;
    this.empty(this.other);
    this.stopFade();
    const el = this.active;
    this.held.set(el, track);
    this.dipWaitingId = this.mode === "dip" ? track.id : null;
    this.setEnvelope(el, this.mode === "dip" ? 0 : 1);
    this.fetchGain(track);
    this.state.set({ playing: false });
    el.pause();
    el.removeAttribute("src");
    el.load();
    this.held.set(el, track);
    this.state.set({ currentId: track.id });
    // The catalogue's own duration counts as reported: only a different one is sent.
    const known = durationFromText(track.audio_duration);
    if (known > 0 && !this.reported.has(track.id)) this.reported.set(track.id, known);
    this.ensurePoll();
    let src: string;
    try {
      src = await this.sourceOf(track);
    } catch (e) {
      if (gen !== this.generation) return;
      this.loading = false;
      this.shouldPlay = false;
      this.d.status(errorText(e));
      return;
    }
    if (gen !== this.generation || el !== this.active) return;
    el.src = src;
    el.load();
    this.loading = false;
    this.state.set({ currentTime: 0, duration: 0 });
    this.applySilence(track);
    const next = this.nextInQueue();
    if (this.mode === "crossfade" && next) {
      void this.silenceOf(next);
      void this.preload(next);
    }
    if (!this.shouldPlay) return;
    try {
      await el.play();
      if (gen === this.generation) this.markFailed(track.id, false);
    } catch (e) {
      if (isAbort(e) || gen !== this.generation) return;
      this.markFailed(track.id, true);
      this.d.status(cannotPlayText(nameOf(track)));
    }
  }

  private nextInQueue(): Track | null {
    if (!this.queueActive || this.queue[this.queueIndex]?.id !== this.current?.id) return null;
    return this.queue[this.queueIndex + 1] ?? null;
  }

  private async preload(track: Track) {
    const el = this.other;
    if (this.preloadedId === track.id || this.preloadingId === track.id) return;
    const gen = this.generation;
    this.preloadingId = track.id;
    el.pause();
    try {
      const src = await this.sourceOf(track);
      if (gen !== this.generation || this.preloadingId !== track.id || el === this.active) return;
      el.src = src;
      el.load();
      this.held.set(el, track);
      this.preloadedId = track.id;
    } catch {
      // A failed preload is loaded again when it is needed.
    } finally {
      if (this.preloadingId === track.id) this.preloadingId = null;
    }
  }

  /** The grid's play control, Space on an audio card and the footer. */
  toggleOrStart(track: Track, gridIndex: number | null) {
    if (mediaTypeOf(track.extension) !== "audio") return;
    if (gridIndex !== null) this.d.select(track, gridIndex, false);
    if (this.current?.id === track.id) {
      this.toggle();
      if (this.state.get().listMode) void this.startListFrom(track, true);
      return;
    }
    if (this.state.get().listMode) return void this.startListFrom(track, false);
    this.clearQueue();
    void this.start(track);
  }

  /** Lists the view as the queue and starts the asset in it (or keeps it playing). */
  async startListFrom(track: Track, keep: boolean) {
    const request = ++this.queueRequest;
    const keepCurrent = keep && this.current?.id === track.id;
    if (!keepCurrent) this.generation++;
    const gen = this.generation;
    this.clearQueue();
    let all: Track[];
    try {
      all = await this.d.listView();
    } catch (e) {
      if (request === this.queueRequest) this.d.status(errorText(e));
      return;
    }
    if (request !== this.queueRequest || gen !== this.generation) return;
    this.fillQueue(all);
    const at = this.queue.findIndex((t) => t.id === track.id);
    if (at < 0) {
      if (!keepCurrent) void this.start(track);
      return;
    }
    this.queueIndex = at;
    this.queueActive = true;
    if (!keepCurrent) void this.start(track);
  }

  private fillQueue(all: Track[]) {
    this.queue = [];
    this.viewIndex = new Map();
    all.forEach((t, i) => {
      if (mediaTypeOf(t.extension) !== "audio") return;
      this.queue.push(t);
      this.viewIndex.set(t.id, i);
    });
  }

  private clearQueue() {
    this.queue = [];
    this.queueIndex = -1;
    this.queueActive = false;
    this.viewIndex = new Map();
  }

  /** The viewer shows an asset: a video stops the player, an audio file is handed to it. */
  shown(track: Track) {
    const kind = mediaTypeOf(track.extension);
    if (kind === "video") return this.stop();
    if (kind !== "audio") return;
    if (this.state.get().listMode) return void this.startListFrom(track, true);
    if (this.current?.id !== track.id) this.startSingle(track);
  }

  /** Opening or navigating to an audio asset outside list mode. */
  startSingle(track: Track) {
    this.clearQueue();
    void this.start(track);
  }

  toggle() {
    const el = this.active;
    if (!this.current) return;
    if (this.loading) {
      this.shouldPlay = !this.shouldPlay;
      this.state.set({ playing: this.shouldPlay });
      return;
    }
    if (!el.getAttribute("src") || el.error || el.networkState === HTMLMediaElement.NETWORK_NO_SOURCE) return void this.start(this.current);
    if (el.paused) {
      this.gainCtl.resume();
      el.play().catch((e) => {
        if (isAbort(e)) return;
        this.state.set({ playing: false });
        if (this.current) this.d.status(cannotResumeText(nameOf(this.current)));
      });
    } else el.pause();
  }

  seekBy(seconds: number) {
    const el = this.active;
    if (!this.current || el.paused) return;
    this.place(el, Math.max(0, el.currentTime + seconds));
  }

  setTime(seconds: number) {
    if (!this.current || !Number.isFinite(seconds)) return;
    this.place(this.active, Math.max(0, seconds));
  }

  async step(direction: 1 | -1) {
    const track = this.current;
    if (!track) return;
    if (this.queue.length === 0 || this.queue[this.queueIndex]?.id !== track.id) {
      const request = ++this.queueRequest;
      let all: Track[];
      try {
        all = await this.d.listView();
      } catch (e) {
        return this.d.status(errorText(e));
      }
      if (request !== this.queueRequest || this.current?.id !== track.id) return;
      this.fillQueue(all);
      this.queueIndex = this.queue.findIndex((t) => t.id === track.id);
    }
    const next = this.queueIndex >= 0 ? this.queue[this.queueIndex + direction] : undefined;
    if (!next) return this.d.status(direction > 0 ? lastTrackText : firstTrackText);
    this.queueIndex += direction;
    this.queueActive = true;
    this.selectQueued(next);
    void this.start(next);
  }

  private selectQueued(track: Track) {
    const index = this.viewIndex.get(track.id) ?? null;
    this.d.select(track, index, this.state.get().listMode && index !== null);
    if (this.state.get().listMode && index !== null) this.state.set((s) => ({ revealCounter: s.revealCounter + 1 }));
  }

  stop() {
    this.generation++;
    this.current = null;
    this.loading = this.shouldPlay = false;
    this.stopFade();
    this.transitionId = this.crossfadingId = this.preloadedId = this.preloadingId = this.dipWaitingId = null;
    for (const el of this.els) {
      this.empty(el);
      this.gainCtl.reset(el);
    }
    this.clearQueue();
    this.state.set({ currentId: null, playing: false, currentTime: 0, duration: 0, trimmingId: null });
    if (this.poll) clearInterval(this.poll);
    this.poll = null;
  }

  playQueue(tracks: Track[], gridIndex: Map<number, number>) {
    if (tracks.length === 0) return;
    this.queue = [...tracks];
    this.viewIndex = new Map(gridIndex);
    this.queueIndex = 0;
    this.queueActive = true;
    this.selectQueued(tracks[0]);
    void this.start(tracks[0]);
  }

  dropTracks(ids: number[]) {
    const gone = new Set(ids);
    const cur = this.current;
    if (cur && gone.has(cur.id)) {
      const after = this.queue.slice(this.queueIndex + 1).find((t) => !gone.has(t.id));
      this.queue = this.queue.filter((t) => !gone.has(t.id));
      for (const id of ids) this.viewIndex.delete(id);
      if (!after) return this.stop();
      this.queueIndex = this.queue.indexOf(after);
      this.queueActive = true;
      void this.start(after);
      return;
    }
    this.queue = this.queue.filter((t) => !gone.has(t.id));
    for (const id of ids) this.viewIndex.delete(id);
    this.queueIndex = cur ? this.queue.findIndex((t) => t.id === cur.id) : -1;
  }

  // ---- toolbar ----

  setListMode(on: boolean) {
    if (!on) this.clearQueue();
    this.state.set({ listMode: on });
  }

  setPartyMode(mode: PartyMode) {
    writeSetting(this.d.storage, keys.partyMode, mode);
    this.state.set({ partyMode: mode });
    if (mode === "run" || mode === "cut") {
      this.stopFade();
      this.dipWaitingId = null;
      this.setEnvelope(this.active, 1);
    }
    if (mode !== "run" && this.current) this.applySilence(this.current);
  }

  setLoudness(on: boolean) {
    writeSetting(this.d.storage, keys.loudnessPlayback, on ? "true" : "false");
    this.state.set({ loudness: on });
    this.setEnvelope(this.active);
  }

  // ---- editor ----

  editorOpened(id: number) {
    this.state.set({ trimmingId: id });
    this.stopFade();
    this.crossfadingId = null;
    for (const el of this.els) {
      if (el === this.active && this.held.get(el)?.id === id) this.setEnvelope(el, 1);
      else el.pause();
    }
  }

  editorClosed() {
    this.state.set({ trimmingId: null });
  }

  beforeEditorPlayback() {
    const id = this.state.get().trimmingId;
    if (id === null || this.held.get(this.active)?.id !== id) return;
    this.gainCtl.resume();
    this.setEnvelope(this.active, 1);
    this.shouldPlay = true;
  }

  // ---- fades ----

  private animate(seconds: number, step: (i: number) => void, done: () => void) {
    this.stopFade();
    const t0 = this.now();
    let handle = 0;
    let live = true;
    const tick = (now: number) => {
      if (!live) return;
      const i = Math.min(1, (now - t0) / (seconds * 1000));
      step(i);
      if (i >= 1) {
        live = false;
        this.fade = null;
        done();
      } else handle = this.frame(tick);
    };
    handle = this.frame(tick);
    const fade = { stop: () => ((live = false), this.cancelFrame(handle)) };
    this.fade = fade;
    return fade;
  }

  private dipIn() {
    const track = this.current;
    if (this.mode !== "dip" || !track) return;
    const el = this.active;
    this.animate(fadeSeconds, (i) => {
      if (this.mode !== "dip" || this.current?.id !== track.id) return this.stopFade();
      this.setEnvelope(el, i);
    }, () => {
      if (this.dipWaitingId === track.id) this.dipWaitingId = null;
    });
  }

  private dipOut() {
    const track = this.current!;
    const el = this.active;
    this.transitionId = track.id;
    this.animate(fadeSeconds, (i) => {
      if (this.mode !== "dip" || this.current?.id !== track.id) return this.stopFade();
      this.setEnvelope(el, 1 - i);
    }, () => {
      if (Number.isFinite(el.duration)) this.place(el, el.duration);
      this.setEnvelope(el, 1);
    });
  }

  private async crossfadeTo(next: Track) {
    const from = this.active;
    const to = this.other;
    if (this.crossfadingId === next.id) return;
    const gen = ++this.generation;
    this.crossfadingId = next.id;
    to.pause();
    if (this.preloadedId !== next.id || this.held.get(to)?.id !== next.id) {
      try {
        const src = await this.sourceOf(next);
        if (gen !== this.generation || this.crossfadingId !== next.id || from !== this.active) return;
        to.src = src;
        to.load();
        this.held.set(to, next);
      } catch (e) {
        this.crossfadingId = null;
        this.d.status(errorText(e));
        return;
      }
    }
    const old = { track: this.current, index: this.queueIndex };
    this.activeIndex = 1 - this.activeIndex;
    this.current = next;
    this.queueIndex = this.queue.findIndex((t) => t.id === next.id);
    this.loading = false;
    this.shouldPlay = true;
    this.transitionId = null;
    this.preloadedId = null;
    this.state.set({ currentId: next.id });
    this.selectQueued(next);
    this.fetchGain(next);
    this.setEnvelope(to, 0);
    const begin = () => {
      if (gen !== this.generation) return;
      this.place(to, this.silences.get(next.id)?.leading_seconds ?? 0);
      // Not yet known (a preload asks for it, but skips come faster): skipped once it arrives.
      if (!this.silences.has(next.id)) this.applySilence(next);
      this.animate(fadeSeconds, (i) => {
        const e = crossfadeEnvelopes(i);
        this.setEnvelope(from, e.old);
        this.setEnvelope(to, e.next);
      }, () => {
        this.empty(from);
        this.gainCtl.reset(from);
        this.crossfadingId = null;
        const after = this.nextInQueue();
        if (after) {
          void this.silenceOf(after);
          void this.preload(after);
        }
      });
      to.play().then(() => this.markFailed(next.id, false), (e) => {
        if (gen !== this.generation || to !== this.active || isAbort(e)) return;
        this.stopFade();
        this.activeIndex = 1 - this.activeIndex;
        this.current = old.track;
        this.queueIndex = old.index;
        this.crossfadingId = null;
        this.state.set({ currentId: old.track?.id ?? null, playing: !from.paused && !from.ended });
        this.setEnvelope(from, 1);
        this.setEnvelope(to, 1);
        this.empty(to);
      });
    };
    if (to.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) begin();
    else to.addEventListener("canplay", begin, { once: true });
  }

  /** The end-transition check on every time update and every 200 ms. */
  private checkTransition() {
    const el = this.active;
    const track = this.current;
    if (!track || this.state.get().trimmingId === track.id || el.paused || el.ended || this.mode === "run") return;
    if (!this.queueActive || this.queue[this.queueIndex]?.id !== track.id) return;
    if (!Number.isFinite(el.duration) || this.transitionId === track.id) return;
    const next = this.queue[this.queueIndex + 1] ?? null;
    const t = endTransition(this.mode, el.currentTime, el.duration, this.silences.get(track.id), next !== null);
    if (t && this.ranOutEarly(el, track, el.currentTime)) return;
    if (t === "crossfade" && next) {
      this.transitionId = track.id;
      void this.crossfadeTo(next);
    } else if (t === "dipOut") this.dipOut();
    else if (t === "jumpToEnd") {
      this.transitionId = track.id;
      this.place(el, el.duration);
    }
  }

  private ensurePoll() {
    if (this.poll) return;
    this.poll = setInterval(() => {
      if (!this.current) return;
      const el = this.active;
      this.timeUpdate(el);
      this.durationCheck(el);
      this.watchStand(el);
      const playing = !el.paused && !el.ended;
      if (!this.loading && this.state.get().playing !== playing) this.state.set({ playing });
    }, pollMs);
  }

  private timeUpdate(el: HTMLAudioElement) {
    this.traceOf(el).reading(el.currentTime, this.now());
    const fin = (x: number) => (Number.isFinite(x) ? x : 0);
    const s = this.state.get();
    if (s.currentTime !== fin(el.currentTime) || s.duration !== fin(el.duration))
      this.state.set({ currentTime: fin(el.currentTime), duration: fin(el.duration) });
    this.publish();
    this.checkTransition();
  }

  /**
   * After skips WebKit's media stack can leave a playing element without data: it stands at one
   * position for good, silent, and pause and play change nothing. Loading it again goes on there.
   */
  private watchStand(el: HTMLAudioElement) {
    if (el.paused || el.ended || el.seeking || this.loading || !el.getAttribute("src")) return void this.standing.delete(el);
    const pos = el.currentTime;
    const now = this.now();
    const seen = this.standing.get(el);
    if (!seen || seen.pos !== pos) return void this.standing.set(el, { pos, since: now });
    if (now - seen.since >= standMs) this.reload(el, pos);
  }

  /**
   * Loads the element's source again and plays on from `pos`: it was playing (an end that came
   * early has paused it already).
   */
  private reload(el: HTMLAudioElement, pos: number) {
    const track = this.held.get(el);
    if (!track || !el.getAttribute("src")) return;
    const gen = this.generation;
    this.shouldPlay = true;
    this.standing.delete(el);
    el.load();
    // Before the metadata this is where the element starts; WebKit may start at 0 all the same.
    this.place(el, pos);
    el.addEventListener("loadedmetadata", () => {
      if (gen === this.generation && this.held.get(el) === track && Math.abs(el.currentTime - pos) > 0.5) this.place(el, pos);
    }, { once: true });
    el.play().catch((e) => {
      if (isAbort(e) || gen !== this.generation || el !== this.active) return;
      this.markFailed(track.id, true);
      this.d.status(cannotPlayText(nameOf(track)));
    });
  }

  /**
   * A position ahead of what played, at an end or a transition: the stream ran out early. A file
   * really cut short runs out at the same place again; any other is loaded again where it stopped.
   * True when it was loaded again (the end or transition does not happen).
   */
  private ranOutEarly(el: HTMLAudioElement, track: Track, claimed: number): boolean {
    const trace = this.traceOf(el);
    if (trace.told || !brokenEndText(nameOf(track), el.duration, claimed, trace.reached)) return false;
    const reached = trace.reached;
    const last = this.resumedAt.get(el);
    if (el.duration < shortestTrackSeconds || (last?.id === track.id && reached <= last.at + 1)) {
      this.tellBroken(el, track, claimed);
      return false;
    }
    this.resumedAt.set(el, { id: track.id, at: reached });
    this.reload(el, reached);
    return true;
  }

  private durationCheck(el: HTMLAudioElement) {
    const track = this.held.get(el);
    if (!track || !Number.isFinite(el.duration)) return;
    const rounded = Math.round(el.duration);
    if (rounded > 0 && this.reported.get(track.id) !== rounded) {
      this.reported.set(track.id, rounded);
      this.d.client.updateAudioDuration(track.id, rounded).then(() => this.d.reloadView(), () => {});
    }
  }

  private traceOf(el: HTMLAudioElement): PlaybackTrace {
    let t = this.traces.get(el);
    if (!t) this.traces.set(el, (t = new PlaybackTrace(this.now())));
    return t;
  }

  /**
   * A file cut short or nearly empty "ends", or reaches its transition, at once; the list goes on
   * but says, once per source, which file it was.
   */
  private tellBroken(el: HTMLAudioElement, track: Track, claimed: number) {
    const trace = this.traceOf(el);
    if (trace.told) return;
    const text = brokenEndText(nameOf(track), el.duration, claimed, trace.reached);
    if (!text) return;
    trace.told = true;
    this.markFailed(track.id, true);
    this.d.status(text);
  }

  private wire(el: HTMLAudioElement) {
    const mine = () => el === this.active;
    // A new source starts a new trace; every seek sets the position on purpose.
    el.addEventListener("emptied", () => {
      const trace = new PlaybackTrace(this.now());
      // A source loaded again starts where the player placed it.
      trace.reset(el.currentTime, this.now());
      this.traces.set(el, trace);
    });
    el.addEventListener("seeking", () => this.traceOf(el).reset(el.currentTime, this.now()));
    // A seek in an MP3 or M4A may land a second or more past its target: from there on it counts.
    el.addEventListener("seeked", () => this.traceOf(el).reset(el.currentTime, this.now()));
    el.addEventListener("play", () => {
      if (!mine() || this.loading || !this.current) return;
      this.shouldPlay = true;
      this.gainCtl.resume();
      if (this.dipWaitingId === this.current.id && this.mode === "dip") this.dipIn();
      this.state.set({ playing: true });
      this.publish();
    });
    el.addEventListener("pause", () => {
      if (!mine() || this.loading) return;
      this.shouldPlay = false;
      this.state.set({ playing: false });
      this.publish();
    });
    const meta = () => {
      if (!mine() || this.loading || !Number.isFinite(el.duration)) return;
      this.state.set({ currentTime: el.currentTime, duration: el.duration });
      this.publish();
      this.durationCheck(el);
    };
    el.addEventListener("loadedmetadata", meta);
    el.addEventListener("durationchange", meta);
    el.addEventListener("canplay", () => mine() && this.current && this.markFailed(this.current.id, false));
    el.addEventListener("timeupdate", () => mine() && this.timeUpdate(el));
    el.addEventListener("ended", () => {
      if (!mine() || !this.current) return;
      if (this.transitionId !== this.current.id && this.ranOutEarly(el, this.current, el.duration)) return;
      if (this.state.get().trimmingId === this.current.id) {
        this.state.set({ playing: false });
        return this.publish();
      }
      const next = this.nextInQueue();
      if (next) {
        this.queueIndex++;
        this.selectQueued(next);
        void this.start(next);
        return;
      }
      this.queueActive = false;
      this.state.set({ playing: false });
      this.publish();
    });
    el.addEventListener("error", () => {
      if (!mine() || this.loading || !el.getAttribute("src") || !this.current) return;
      this.markFailed(this.current.id, true);
      this.queueActive = false;
      this.state.set({ playing: false, currentTime: 0, duration: 0 });
      this.d.status(cannotPlayText(nameOf(this.current)));
    });
  }
}
