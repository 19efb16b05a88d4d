// How far a track really played. A file cut short "ends" early: the media element jumps from the
// last decoded frame to the duration its header claims and reports an end as if all had played.
// Only a position that advanced with the clock, or that a seek set, counts as reached.
import { germanNumber } from "../app/format";

/** Media time a reading may gain beyond the clock's own advance (late timers, coarse readings). */
const slackSeconds = 1;
/** A track shorter than this holds no sound worth the name. */
export const shortestTrackSeconds = 0.1;

export class PlaybackTrace {
  private pos = 0;
  private at: number;
  /** The source was found broken and said so. */
  told = false;

  /** A new source at `now`, at its start. */
  constructor(now: number) {
    this.at = now;
  }

  /** A position set on purpose: a new source, a seek. */
  reset(pos: number, now: number) {
    this.pos = Number.isFinite(pos) ? pos : 0;
    this.at = now;
  }

  /** A reading of the element's position (every time update and poll, paused or not). */
  reading(pos: number, now: number) {
    if (!Number.isFinite(pos)) return;
    const advance = pos - this.pos;
    // A jump ahead of the clock is not playback; anything else moves the reached position.
    if (advance > (now - this.at) / 1000 + slackSeconds) return;
    this.pos = pos;
    this.at = now;
  }

  /** The position reached by playing, as of the last believable reading. */
  get reached(): number {
    return this.pos;
  }
}

const seconds = (s: number) => (s < 60 ? `${germanNumber(s, s < 1 ? 2 : 1)} s` : `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`);

/**
 * Why a track that the player is about to leave (its end, or the start of a transition at the
 * position `claimed`) cannot really be played, as the status text naming the file; null for a
 * sound track. It holds almost no sound, or its claimed position ran ahead of what played (by more
 * than a second and a tenth of the duration, so that a duration estimated from a variable bit
 * rate does not count).
 */
export function brokenEndText(name: string, duration: number, claimed: number, reached: number): string | null {
  if (!Number.isFinite(duration)) return null;
  if (duration < shortestTrackSeconds) return `Diese Audiodatei kann nicht wiedergegeben werden: „${name}“ enthält nur ${seconds(duration)} Ton.`;
  if (claimed - reached > Math.max(slackSeconds, duration * 0.1))
    return `Diese Audiodatei kann nicht vollständig wiedergegeben werden: „${name}“ endet nach ${seconds(reached)} von ${seconds(duration)}.`;
  return null;
}
