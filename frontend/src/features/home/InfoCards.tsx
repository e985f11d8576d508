import { useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import { useNavigate } from "react-router-dom";
import HotkeyModal from "../../components/hotkey/HotkeyModal";
import HotkeyRegistrationNotice from "../../components/hotkey/HotkeyRegistrationNotice";
import { formatHotkey } from "../../components/hotkey/formatHotkey";
import StyleDropdown from "../../components/StyleDropdown";
import { useTypingSpeed } from "../../hooks/useTypingSpeed";
import type { CustomStyle, Transcription } from "../../transcription/types";
import { hoursSaved } from "../../transcription/wordCounts";

function StyleCard(props: { selectedFlavor: string; setSelectedFlavor: (id: string) => void; customStyles: CustomStyle[] }) {
  const { t } = useTranslation();
  return (
    <div className="info-card">
      <span className="info-card-label">{t("home.style")}</span>
      <StyleDropdown value={props.selectedFlavor} onChange={props.setSelectedFlavor} customStyles={props.customStyles} />
    </div>
  );
}

/** The hotkey with its modifier symbols, whether it could be registered, and the dialog that changes it. */
function HotkeyCard(props: { configuredHotkey: string; setConfiguredHotkey: Dispatch<SetStateAction<string>> }) {
  const { t } = useTranslation();
  const [dialogOpen, setDialogOpen] = useState(false);
  return (
    <div className="info-card">
      <span className="info-card-label">{t("home.hotkey")}</span>
      <span className="info-card-value" data-testid="hotkey-value">
        {formatHotkey(props.configuredHotkey)}
      </span>
      <button type="button" className="info-card-button" onClick={() => setDialogOpen(true)}>
        {t("settings.change")}
      </button>
      <HotkeyRegistrationNotice />
      <HotkeyModal
        isOpen={dialogOpen}
        onClose={() => setDialogOpen(false)}
        currentHotkey={props.configuredHotkey}
        onHotkeyChange={props.setConfiguredHotkey}
      />
    </div>
  );
}

/** Hours that typing the history would have taken at the stored typing speed. */
function TimeSavedCard({ transcriptions }: { transcriptions: Transcription[] }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const typingSpeed = useTypingSpeed();
  return (
    <div className="info-card">
      <span className="info-card-label">{t("home.timeSaved")}</span>
      <span className="info-card-value" data-testid="time-saved">
        {hoursSaved(transcriptions, typingSpeed)} hrs
      </span>
      <span className="info-card-sublabel">{t("home.thisMonth")}</span>
      <button type="button" className="info-card-link" onClick={() => navigate("/analytics")}>
        {t("home.seeMore")}
      </button>
    </div>
  );
}

export interface InfoCardsProps {
  transcriptions: Transcription[];
  customStyles: CustomStyle[];
  selectedFlavor: string;
  setSelectedFlavor: Dispatch<SetStateAction<string>>;
  configuredHotkey: string;
  setConfiguredHotkey: Dispatch<SetStateAction<string>>;
}

/** The home page's three cards: the dictation style, the hotkey and the time saved. */
export default function InfoCards(props: InfoCardsProps) {
  return (
    <section className="info-cards-section">
      <StyleCard selectedFlavor={props.selectedFlavor} setSelectedFlavor={props.setSelectedFlavor} customStyles={props.customStyles} />
      <HotkeyCard configuredHotkey={props.configuredHotkey} setConfiguredHotkey={props.setConfiguredHotkey} />
      <TimeSavedCard transcriptions={props.transcriptions} />
    </section>
  );
}
