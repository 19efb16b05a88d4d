// The list player's rules: party modes and their order, the gain of an element, the fade curves
// and which transition a track's position calls for.
import type { PartyMode } from "../app/settings";
import runIcon from "./icons/run.svg";
import cutIcon from "./icons/cut.svg";
import dipIcon from "./icons/dip.svg";
import crossfadeIcon from "./icons/crossfade.svg";

export type { PartyMode };

export const fadeSeconds = 3;
/** Silence shorter than this is left alone. */
export const minSilence = 0.5;

export const partyModes: Record<PartyMode, { icon: string; label: string; title: string }> = {
  run: { icon: runIcon, label: "Normal abspielen", title: "Normal abspielen: Datei unverändert wiedergeben" },
  cut: { icon: cutIcon, label: "Stille abschneiden", title: "Stille abschneiden: Anfang und Ende ohne Pause verbinden" },
  dip: { icon: dipIcon, label: "Blende in Stille", title: "Blende in Stille: Titel über jeweils 3 Sekunden ein- und ausblenden" },
  crossfade: {
    icon: crossfadeIcon, label: "Tracks überblenden",
    title: "Tracks überblenden: 3 Sekunden vor Schlussstille oder Titelende überblenden",
  },
};

const order: PartyMode[] = ["run", "cut", "dip", "crossfade"];
export const nextPartyMode = (m: PartyMode): PartyMode => order[(order.indexOf(m) + 1) % order.length];

/** The gain node's value: the envelope (clamped, not a number counts as 1) times the loudness gain. */
export function gainValue(envelope: number, db: number): number {
  const e = Number.isFinite(envelope) ? Math.min(1, Math.max(0, envelope)) : 1;
  return e * Math.pow(10, (Number.isFinite(db) ? db : 0) / 20);
}

/** Equal-power cross-fade at progress i (0 … 1): the old and the new track's envelopes. */
export function crossfadeEnvelopes(i: number): { old: number; next: number } {
  const x = Math.min(1, Math.max(0, i));
  return { old: Math.cos((Math.PI / 2) * x), next: Math.sin((Math.PI / 2) * x) };
}

export interface PartySilence {
  leading_seconds: number;
  trailing_seconds: number;
}

/** The lead-out silence that counts, and where the sound ends. */
export function soundEnd(duration: number, silence: PartySilence | null | undefined): number {
  const t = silence?.trailing_seconds;
  const lead = typeof t === "number" && t >= minSilence ? Math.min(duration, t) : 0;
  return duration - lead;
}

export type Transition = "crossfade" | "dipOut" | "jumpToEnd" | null;

/** The transition a playing track's position calls for in a mode. */
export function endTransition(mode: PartyMode, position: number, duration: number, silence: PartySilence | null | undefined, hasNext: boolean): Transition {
  if (mode === "run" || !(duration > 0)) return null;
  const end = soundEnd(duration, silence);
  if (position >= Math.max(0, end - fadeSeconds)) {
    if (mode === "crossfade" && hasNext) return "crossfade";
    if (mode === "dip") return "dipOut";
  }
  if (mode === "cut" && end < duration && position >= end) return "jumpToEnd";
  return null;
}

/** Where a track starts in a party mode once its silence is known, or null to leave it. */
export function leadInJump(mode: PartyMode, position: number, silence: PartySilence | null | undefined): number | null {
  if (mode === "run" || !silence) return null;
  const lead = silence.leading_seconds;
  return typeof lead === "number" && lead >= minSilence && position < lead ? lead : null;
}

/** Seconds from the duration text of a record ("m:ss" or "h:mm:ss"); 0 when it does not read. */
export function durationFromText(text: string | null | undefined): number {
  const m = /^(?:(\d+):)?(\d{1,2}):(\d{2})$/.exec((text ?? "").trim());
  if (!m) return 0;
  return Number(m[1] ?? 0) * 3600 + Number(m[2]) * 60 + Number(m[3]);
}
