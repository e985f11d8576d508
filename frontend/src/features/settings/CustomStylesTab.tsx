import { useEffect, useRef, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import { useTranslation } from "react-i18next";
import type { CustomStyle } from "../../transcription/types";
import DialogPortal from "../../components/DialogPortal";
import { buildCustomStyle } from "./customStyleSchema";

/** The create-style dialog's texts, kept by the settings page so that they outlive a tab switch. */
export interface StyleDraft {
  name: string;
  description: string;
}

export const EMPTY_STYLE_DRAFT: StyleDraft = { name: "", description: "" };

export interface CustomStylesTabProps {
  customStyles: CustomStyle[];
  setCustomStyles: Dispatch<SetStateAction<CustomStyle[]>>;
  draft: StyleDraft;
  setDraft: Dispatch<SetStateAction<StyleDraft>>;
}

/** The user's own rewriting styles: a list with deletion and a dialog that creates one. */
export default function CustomStylesTab({ customStyles, setCustomStyles, draft, setDraft }: CustomStylesTabProps) {
  const { t } = useTranslation();
  const [dialogOpen, setDialogOpen] = useState(false);
  const { name, description } = draft;
  const nameRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (dialogOpen) nameRef.current?.focus();
  }, [dialogOpen]);

  const create = () => {
    const style = buildCustomStyle(name, description);
    if (!style) return;
    setCustomStyles((list) => [...list, style]);
    setDraft(EMPTY_STYLE_DRAFT);
    setDialogOpen(false);
  };

  return (
    <div className="settings-styles">
      <div className="settings-styles-header" style={{ display: "flex", justifyContent: "space-between", alignItems: "center" }}>
        <h2 className="settings-section-title">{t("settings.customStyles")}</h2>
        <button type="button" className="btn-primary" onClick={() => setDialogOpen(true)}>
          {t("settings.createStyle")}
        </button>
      </div>
      {customStyles.length === 0 ? (
        <p className="settings-description">{t("settings.noCustomStyles")}</p>
      ) : (
        <div className="styles-list">
          {customStyles.map((style) => (
            <div key={style.id} className="style-card" data-testid={`style-${style.id}`}>
              <div className="style-card-header" style={{ display: "flex", justifyContent: "space-between" }}>
                <strong>{style.name}</strong>
                <button
                  type="button"
                  className="delete-style-btn"
                  title={t("settings.deleteStyle")}
                  aria-label={t("settings.deleteStyle")}
                  onClick={() => setCustomStyles((list) => list.filter((item) => item.id !== style.id))}
                >
                  <svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
                    <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6" />
                  </svg>
                </button>
              </div>
              <p className="style-card-description">{style.description}</p>
            </div>
          ))}
        </div>
      )}
      {dialogOpen && (
        <DialogPortal>
          <div className="modal-overlay" data-testid="style-dialog-overlay" onClick={() => setDialogOpen(false)}>
            <div className="modal-content" role="dialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
              <h2 className="modal-title">{t("settings.createNewStyle")}</h2>
              <div className="settings-group">
                <label className="settings-label" htmlFor="style-name">
                  {t("settings.styleName")}
                </label>
                <input
                  id="style-name"
                  ref={nameRef}
                  className="settings-input"
                  placeholder={t("settings.styleNamePlaceholder")}
                  value={name}
                  onChange={(event) => setDraft((current) => ({ ...current, name: event.target.value }))}
                />
              </div>
              <div className="settings-group">
                <label className="settings-label" htmlFor="style-description">
                  {t("settings.styleDescription")}
                </label>
                <textarea
                  id="style-description"
                  className="settings-input"
                  rows={4}
                  style={{ resize: "vertical", width: "100%" }}
                  placeholder={t("settings.styleDescPlaceholder")}
                  value={description}
                  onChange={(event) => setDraft((current) => ({ ...current, description: event.target.value }))}
                />
              </div>
              <div className="modal-actions">
                <button type="button" className="btn-secondary" onClick={() => setDialogOpen(false)}>
                  {t("settings.cancel")}
                </button>
                <button type="button" className="btn-primary" onClick={create}>
                  {t("settings.create")}
                </button>
              </div>
            </div>
          </div>
        </DialogPortal>
      )}
    </div>
  );
}
