// The notice about missing FFmpeg and FFprobe programs, with the way to choose their folder.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../api/client";
import { missingProgramsTitle, programsUnusable } from "../app/dialogRules";

export function MissingProgramsDialog(p: {
  messages: string[];
  mac: boolean;
  onLater: () => void;
  /** Runs the folder choice; a failure comes back as a rejection. */
  chooseFolder: () => Promise<void>;
  openGuide: () => Promise<unknown>;
}) {
  const [choosing, setChoosing] = useState(false);
  const [opening, setOpening] = useState(false);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [guideError, setGuideError] = useState<string | null>(null);
  const guide = useRef<HTMLButtonElement>(null);
  useEffect(() => guide.current?.focus(), []);
  const title = missingProgramsTitle(p.messages);
  const choose = async () => {
    setChoosing(true);
    setFolderError(null);
    try {
      await p.chooseFolder();
    } catch (e) {
      setFolderError(errorText(e));
    } finally {
      setChoosing(false);
    }
  };
  const open = async () => {
    setOpening(true);
    setGuideError(null);
    try {
      await p.openGuide();
    } catch (e) {
      setGuideError(errorText(e));
    } finally {
      setOpening(false);
    }
  };
  return (
    <div className="preferences-backdrop">
      <div className="preferences-panel missing-components-panel" role="dialog" aria-modal="true" aria-labelledby="missing-components-title">
        <header>
          <h2 id="missing-components-title">{title}</h2>
        </header>
        <div className="missing-components-body">
          {programsUnusable(p.messages) && (
            <p>Mindestens eines der benötigten Programme wurde gefunden, lässt sich aber nicht starten. Bitte prüfen Sie die Installation.</p>
          )}
          <p>
            Einige Funktionen von Lumarko benötigen die kostenlosen Zusatzprogramme FFmpeg und FFprobe. Dazu gehören beispielsweise
            Videovorschaubilder, Medienkonvertierungen und das Auslesen technischer Medieninformationen.
          </p>
          <p>
            {p.mac
              ? "Unsere Schritt-für-Schritt-Anleitung zeigt Ihnen die Installation mit macOS-Installationspaketen ohne Terminal. Alternativ beschreibt sie die Installation über MacPorts oder Homebrew."
              : "Unsere Schritt-für-Schritt-Anleitung zeigt Ihnen das Herunterladen und Einrichten der Zusatzprogramme unter Linux."}
          </p>
          <p>Sie laden und installieren die Programme selbst. Lumarko führt keine Installation durch.</p>
          <p>
            Sie können Lumarko zunächst auch ohne diese Zusatzprogramme verwenden. Die davon abhängigen Funktionen stehen dann noch nicht
            zur Verfügung.
          </p>
          {!p.mac && (
            <p>Bereits heruntergeladen und entpackt? Wählen Sie jetzt den FFmpeg-Ordner aus. Eine Änderung der Umgebungsvariablen ist nicht erforderlich.</p>
          )}
          {folderError && <p role="alert" className="missing-components-error">{folderError}</p>}
          {guideError && (
            <p role="alert" className="missing-components-error">
              {`Die Anleitung konnte nicht geöffnet werden: ${guideError}. Sie finden sie auch unter Hilfe → FFmpeg und FFprobe installieren …`}
            </p>
          )}
        </div>
        <footer>
          <button type="button" className="secondary" disabled={choosing} onClick={p.onLater}>Später</button>
          {!p.mac && (
            <button type="button" className="secondary" disabled={choosing || opening} onClick={() => void choose()}>
              {choosing ? "Programme werden geprüft …" : "FFmpeg-Ordner auswählen …"}
            </button>
          )}
          <button ref={guide} type="button" className="primary" disabled={opening || choosing} onClick={() => void open()}>
            {opening ? "Anleitung wird geöffnet …" : "Anleitung öffnen"}
          </button>
        </footer>
      </div>
    </div>
  );
}
