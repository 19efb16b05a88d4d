// The page's one gain controller: per media element an envelope and, once the loudness gain
// needs it, a gain node in the web audio graph (an element is routed once and for good).
import { gainValue } from "./party";

type Ctx = Pick<AudioContext, "state" | "resume" | "createMediaElementSource" | "createGain" | "destination">;

export class GainController {
  private ctx: Ctx | null = null;
  private envelopes = new WeakMap<HTMLMediaElement, number>();
  private nodes = new WeakMap<HTMLMediaElement, GainNode>();

  constructor(private readonly makeContext: () => Ctx = () => new AudioContext()) {}

  envelope(el: HTMLMediaElement): number {
    return this.envelopes.get(el) ?? 1;
  }

  apply(el: HTMLMediaElement, db: number, envelope?: number) {
    let e = this.envelope(el);
    if (envelope !== undefined) {
      e = Number.isFinite(envelope) ? Math.min(1, Math.max(0, envelope)) : 1;
      this.envelopes.set(el, e);
    }
    let node = this.nodes.get(el);
    if (!node && (db === 0 || !Number.isFinite(db))) {
      el.volume = e;
      return;
    }
    if (!node) {
      if (!this.ctx) this.ctx = this.makeContext();
      el.crossOrigin = "anonymous";
      const source = this.ctx.createMediaElementSource(el);
      node = this.ctx.createGain();
      source.connect(node).connect(this.ctx.destination);
      this.nodes.set(el, node);
    }
    el.volume = 1;
    node.gain.value = gainValue(e, db);
    this.resume();
  }

  reset(el: HTMLMediaElement) {
    this.envelopes.set(el, 1);
    const node = this.nodes.get(el);
    if (node) node.gain.value = 1;
    el.volume = 1;
  }

  resume() {
    const c = this.ctx;
    // A context that will not resume is asked again at the next play, which is when sound is wanted.
    if (c && c.state !== "running" && c.state !== "closed") void c.resume().catch(() => {});
  }

  /** The gain node's value of an element (1 without one). */
  value(el: HTMLMediaElement): number {
    return this.nodes.get(el)?.gain.value ?? 1;
  }
}

export const gainController = new GainController();
