import { useEffect, useState, type Dispatch, type SetStateAction } from "react";
import { motion } from "framer-motion";
import { useTranslation } from "react-i18next";
import { useLocation, useNavigate } from "react-router-dom";
import type { CustomStyle } from "../../transcription/types";
import { getAutoPaste, getLanguage, setAutoPaste as saveAutoPaste, setLanguage as saveLanguage } from "../../api/settings";
import { getAppVersion } from "../../api/shell";
import { getStorageItem, LANGUAGE_KEY, setStorageItem, TYPING_SPEED_KEY } from "../../api/storage";
import { readStored, typingSpeedSchema } from "../../lib/storedValues";
import { useAuth } from "../../lib/AuthContext";
import HotkeyModal from "../../components/hotkey/HotkeyModal";
import HotkeyRegistrationNotice from "../../components/hotkey/HotkeyRegistrationNotice";
import { formatHotkey } from "../../components/hotkey/formatHotkey";
import CustomStylesTab, { EMPTY_STYLE_DRAFT, type StyleDraft } from "./CustomStylesTab";
import Dropdown from "../../components/Dropdown";
import ModelsTab from "./ModelsTab";
import { loadPage } from "../../utils/page";
import { normaliseTypingSpeed } from "./typingSpeed";
import "./settings.css";

type Tab = "general" | "account" | "styles" | "models";
const TABS: Array<[Tab, string]> = [
  ["general", "settings.general"],
  ["account", "settings.account"],
  ["styles", "settings.customStyles"],
  ["models", "settings.aiModels"],
];

export const LANGUAGES = [
  { value: "en", label: "English (US)" },
  { value: "es-ES", label: "Español (España)" },
  { value: "es", label: "Español (Latinoamérica)" },
];

function initialTab(state: unknown): Tab {
  const tab = (state as { tab?: unknown } | null)?.tab;
  return TABS.some(([id]) => id === tab) ? (tab as Tab) : "general";
}

/**
 * The general settings as the page holds them: read once when the page opens, whichever tab it
 * opens on, and kept while the user moves between tabs.
 */
function useGeneralSettings() {
  const { i18n } = useTranslation();
  const [language, setLanguage] = useState(i18n.language || "en");
  const [autoPaste, setAutoPaste] = useState(false);
  const [typingSpeed, setTypingSpeed] = useState("40");
  const [version, setVersion] = useState("");

  useEffect(() => {
    getAutoPaste().then(setAutoPaste).catch((error) => console.error(error));
    getLanguage()
      .then((code) => {
        setLanguage(code);
        void i18n.changeLanguage(code);
      })
      .catch((error) => console.error(error));
    getStorageItem(TYPING_SPEED_KEY)
      .then((stored) => {
        const wpm = readStored(TYPING_SPEED_KEY, stored || null, typingSpeedSchema);
        if (wpm !== null) setTypingSpeed(String(wpm));
      })
      .catch((error) => console.error(error));
    getAppVersion().then(setVersion).catch((error) => console.error(error));
  }, [i18n]);

  const chooseLanguage = async (code: string) => {
    setLanguage(code);
    try {
      await saveLanguage(code);
      await setStorageItem(LANGUAGE_KEY, code);
      await i18n.changeLanguage(code);
    } catch (error) {
      console.error("Failed to set language:", error);
    }
  };

  const switchAutoPaste = (enabled: boolean) => {
    setAutoPaste(enabled);
    saveAutoPaste(enabled).catch((error) => console.error("Failed to set auto-paste:", error));
  };

  const commitTypingSpeed = () => {
    const wpm = normaliseTypingSpeed(typingSpeed);
    setTypingSpeed(String(wpm));
    setStorageItem(TYPING_SPEED_KEY, String(wpm)).catch((error) =>
      console.error("Failed to save WPM:", error),
    );
  };

  return { language, chooseLanguage, autoPaste, switchAutoPaste, typingSpeed, setTypingSpeed, commitTypingSpeed, version };
}

type GeneralSettings = ReturnType<typeof useGeneralSettings>;

function GeneralTab({
  settings,
  configuredHotkey,
  onChangeHotkey,
}: {
  settings: GeneralSettings;
  configuredHotkey: string;
  onChangeHotkey: () => void;
}) {
  const { t } = useTranslation();
  const { language, chooseLanguage, autoPaste, switchAutoPaste, typingSpeed, setTypingSpeed, commitTypingSpeed, version } = settings;

  return (
    <div className="settings-general">
      <h2 className="settings-section-title">{t("settings.generalSettings")}</h2>

      <div className="settings-group">
        <label className="settings-label">{t("settings.hotkey")}</label>
        <div className="settings-hotkey-row" style={{ display: "flex", alignItems: "center", gap: 12 }}>
          <span
            className="settings-hotkey-value"
            data-testid="settings-hotkey"
            style={{ fontSize: 18, fontWeight: 600, fontFamily: "-apple-system, BlinkMacSystemFont, system-ui, sans-serif" }}
          >
            {formatHotkey(configuredHotkey)}
          </span>
          <button type="button" className="btn-secondary" onClick={onChangeHotkey}>
            {t("settings.change")}
          </button>
        </div>
        <HotkeyRegistrationNotice />
        <p className="settings-description">{t("settings.hotkeyDescription")}</p>
      </div>

      <div className="settings-group">
        <label className="settings-label">{t("settings.autoPaste")}</label>
        <div className="settings-row" style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12 }}>
          <div>
            <div className="settings-row-title">{t("settings.autoPasteTitle")}</div>
            <div className="settings-description">{t("settings.autoPasteDescription")}</div>
          </div>
          <label className="toggle-switch">
            <input
              type="checkbox"
              role="switch"
              aria-label={t("settings.autoPasteTitle")}
              checked={autoPaste}
              onChange={(event) => switchAutoPaste(event.target.checked)}
            />
            <span className="toggle-slider" />
          </label>
        </div>
      </div>

      <div className="settings-group">
        <label className="settings-label">{t("settings.language")}</label>
        <Dropdown value={language} onChange={(code) => void chooseLanguage(code)} options={LANGUAGES} />
      </div>

      <div className="settings-group">
        <label className="settings-label" htmlFor="typing-speed">
          {t("settings.typingSpeed")}
        </label>
        <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <input
            id="typing-speed"
            type="number"
            className="settings-input"
            style={{ width: 80 }}
            min={10}
            max={200}
            value={typingSpeed}
            onChange={(event) => setTypingSpeed(event.target.value)}
            onBlur={commitTypingSpeed}
          />
          <span>{t("settings.wpm")}</span>
        </div>
        <p className="settings-description">{t("settings.typingSpeedDescription")}</p>
      </div>

      <footer
        className="settings-version"
        style={{ textAlign: "center", fontSize: "var(--font-size-xs)", color: "var(--color-text-tertiary)" }}
      >
        Version {version}
      </footer>
    </div>
  );
}

function AccountTab() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const { user, profile, signOut } = useAuth();

  if (!user) {
    return (
      <div className="settings-account">
        <h2 className="settings-section-title">{t("settings.account")}</h2>
        <p>{t("settings.notSignedIn")}</p>
        <button type="button" className="btn-primary" onClick={() => navigate("/signin")}>
          {t("settings.signIn")}
        </button>
      </div>
    );
  }

  const fullName =
    profile?.first_name && profile?.last_name ? `${profile.first_name} ${profile.last_name}` : t("settings.notSet");
  const logOut = async () => {
    try {
      await signOut();
      loadPage("/");
    } catch (error) {
      console.error("Failed to sign out:", error);
    }
  };

  return (
    <div className="settings-account">
      <h2 className="settings-section-title">{t("settings.account")}</h2>
      <div className="settings-group">
        <label className="settings-label" htmlFor="account-name">
          {t("settings.fullName")}
        </label>
        <input id="account-name" className="settings-input" readOnly value={fullName} />
      </div>
      <div className="settings-group">
        <label className="settings-label" htmlFor="account-email">
          {t("settings.emailAddress")}
        </label>
        <input id="account-email" className="settings-input" readOnly value={user.email || t("settings.noEmail")} />
      </div>
      <button type="button" className="btn-secondary" onClick={() => void logOut()}>
        {t("settings.logOut")}
      </button>
    </div>
  );
}

export interface SettingsPageProps {
  customStyles: CustomStyle[];
  setCustomStyles: Dispatch<SetStateAction<CustomStyle[]>>;
  configuredHotkey: string;
  setConfiguredHotkey: Dispatch<SetStateAction<string>>;
}

/** Dictation settings, account, custom styles and the local models. */
export default function SettingsPage({ customStyles, setCustomStyles, configuredHotkey, setConfiguredHotkey }: SettingsPageProps) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const [tab, setTab] = useState<Tab>(() => initialTab(location.state));
  const [hotkeyDialogOpen, setHotkeyDialogOpen] = useState(false);
  const generalSettings = useGeneralSettings();
  const [styleDraft, setStyleDraft] = useState<StyleDraft>(EMPTY_STYLE_DRAFT);

  return (
    <motion.div
      className="settings-page"
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      exit={{ opacity: 0, y: -10 }}
      transition={{ duration: 0.2 }}
    >
      <nav className="settings-sidebar">
        <button type="button" className="back-button" aria-label="Go back" onClick={() => navigate("/")}>
          ←
        </button>
        {TABS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            className={`settings-nav-item${tab === id ? " active" : ""}`}
            aria-current={tab === id ? "page" : undefined}
            onClick={() => setTab(id)}
          >
            {t(key)}
          </button>
        ))}
      </nav>
      <div className="settings-content">
        {tab === "general" && (
          <GeneralTab
            settings={generalSettings}
            configuredHotkey={configuredHotkey}
            onChangeHotkey={() => setHotkeyDialogOpen(true)}
          />
        )}
        {tab === "account" && <AccountTab />}
        {tab === "styles" && (
          <CustomStylesTab
            customStyles={customStyles}
            setCustomStyles={setCustomStyles}
            draft={styleDraft}
            setDraft={setStyleDraft}
          />
        )}
        {tab === "models" && <ModelsTab />}
      </div>
      <HotkeyModal
        isOpen={hotkeyDialogOpen}
        onClose={() => setHotkeyDialogOpen(false)}
        currentHotkey={configuredHotkey}
        onHotkeyChange={setConfiguredHotkey}
      />
    </motion.div>
  );
}
