import { useTranslation } from "react-i18next";
import DialogPortal from "../../components/DialogPortal";

/** Asks before a history record is deleted; a click beside the dialog cancels. */
export default function DeleteConfirmDialog({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  const { t } = useTranslation();
  return (
    <DialogPortal>
      <div className="delete-confirm-overlay" data-testid="delete-confirm-overlay" onClick={onCancel}>
        <div className="delete-confirm-dialog" role="alertdialog" onClick={(event) => event.stopPropagation()}>
          <p>{t("home.deleteConfirm")}</p>
          <div className="delete-confirm-actions">
            <button type="button" className="btn-secondary" onClick={onCancel}>
              {t("settings.cancel")}
            </button>
            <button type="button" className="delete-confirm-delete" onClick={onConfirm}>
              {t("home.delete")}
            </button>
          </div>
        </div>
      </div>
    </DialogPortal>
  );
}
