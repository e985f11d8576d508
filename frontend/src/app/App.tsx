import { useState } from "react";
import { BrowserRouter } from "react-router-dom";
import AuroraBackground from "../features/effects/AuroraBackground";
import MainRoutes from "./MainRoutes";
import type { CustomStyle, Transcription } from "./types";

export default function App() {
  const [transcriptions, setTranscriptions] = useState<Transcription[]>([]);
  const [customStyles, setCustomStyles] = useState<CustomStyle[]>([]);
  const [selectedFlavor, setSelectedFlavor] = useState("basic");
  const [configuredHotkey, setConfiguredHotkey] = useState("Alt+Space");
  return (
    <BrowserRouter>
      <AuroraBackground colorStops={["#EA580C", "#FBBF24", "#FFFBEB"]} blend={0.7} amplitude={1.2} speed={0.3} />
      <div className="app-layout">
        <MainRoutes
          transcriptions={transcriptions}
          setTranscriptions={setTranscriptions}
          customStyles={customStyles}
          setCustomStyles={setCustomStyles}
          selectedFlavor={selectedFlavor}
          setSelectedFlavor={setSelectedFlavor}
          configuredHotkey={configuredHotkey}
          setConfiguredHotkey={setConfiguredHotkey}
        />
      </div>
    </BrowserRouter>
  );
}
