// The preferences tab "Video": the three FFmpeg templates, checked by the core before they are stored.
import { useEffect, useRef, useState } from "react";
import { errorText, type Client } from "../api/client";
import {
  checkVideoTemplates, defaultVideoTemplate, readVideoTemplates, videoEncodingKey, videoQualities, type VideoQuality,
} from "../app/preferences";
import { writeSetting, type KeyValueStorage } from "../app/settings";

export function VideoPreferences({ local, client, onSaved }: { local: KeyValueStorage | null; client: Pick<Client, "validateVideoEncodingCommand">; onSaved: () => void }) {
  const [texts, setTexts] = useState(() => readVideoTemplates(local));
  const [status, setStatus] = useState("");
  const [checking, setChecking] = useState(false);
  const checkingRef = useRef(false);
  const shown = useRef(true);
  useEffect(() => () => void (shown.current = false), []);
  const setText = (k: VideoQuality, v: string) => {
    setTexts((t) => ({ ...t, [k]: v }));
    setStatus("");
  };
  const save = async () => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    setChecking(true);
    setStatus("");
    const refused = await checkVideoTemplates(texts, (command) => client.validateVideoEncodingCommand(command), errorText);
    checkingRef.current = false;
    if (!shown.current) return;
    setChecking(false);
    if (refused !== null) return setStatus(refused);
    writeSetting(local, videoEncodingKey, JSON.stringify(texts));
    onSaved();
  };
  return (
    <form id="video-preferences-form" className="preferences-color-list video-preferences" onSubmit={(e) => {
      e.preventDefault();
      void save();
    }}>
      <p className="preferences-note">
        FFmpeg-Befehle für die drei Qualitätsstufen der Neucodierung in der Videobearbeitung und für „In MP4 konvertieren“, auch in eigenen
        Effekten.
      </p>
      <p className="preferences-note">
        <code>{"{input}"}</code> und <code>{"{output}"}</code> stehen für Original und neue MP4-Datei. <code>{"ffmpeg -i {input}"}</code> am
        Anfang und <code>{"{output}"}</code> am Ende beibehalten. Dazwischen lassen sich Codec, Qualität, Filter und Tonoptionen ändern.
        Optionen mit Leerzeichen in Anführungszeichen setzen.
      </p>
      {videoQualities.map(([key, label]) => (
        <section key={key} className="video-encoding-preset">
          <div>
            <label htmlFor={`video-command-${key}`}><strong>{label}</strong></label>
            <button type="button" className="secondary" disabled={checking} onClick={() => setText(key, defaultVideoTemplate(key))}>
              Standard
            </button>
          </div>
          <textarea id={`video-command-${key}`} rows={3} spellCheck={false} disabled={checking} value={texts[key]}
            onChange={(e) => setText(key, e.target.value)} />
        </section>
      ))}
      <p className="preferences-note">
        Die App ergänzt Schnittzeiten sowie Betriebsoptionen für den Export. Es wird direkt FFmpeg ausgeführt; Shell-Befehle und Pipes
        werden nicht unterstützt. Ausgabe bleibt MP4. Eigene Codecs müssen von der installierten FFmpeg-Version und MP4 unterstützt
        werden. Ohne Neucodierung werden diese Vorlagen nicht verwendet.
      </p>
      <p className="video-preferences-status" role="status">
        {status || (checking ? "Befehle werden geprüft …" : "Änderungen werden nur mit Speichern übernommen. Tabwechsel oder Schließen verwirft die Eingaben.")}
      </p>
    </form>
  );
}
