import { createRoot } from "react-dom/client";
import { useTranslation } from "react-i18next";

/** The two questions a confirmation link can raise: a switch away from the signed-in account, or a sign-in. */
type Question = "account.switchPrompt" | "account.signInPrompt";

interface AccountSwitchPromptProps {
  question: Question;
  email: string;
  onAnswer(switchAccount: boolean): void;
}

function AccountSwitchPrompt({ question, email, onAnswer }: AccountSwitchPromptProps) {
  const { t } = useTranslation();
  return (
    <div className="modal-overlay" onKeyDown={(event) => event.key === "Escape" && onAnswer(false)}>
      <div className="modal-content account-switch-dialog" role="alertdialog" aria-modal="true" aria-labelledby="account-switch-question">
        <p id="account-switch-question">{t(question, { email })}</p>
        <div className="modal-actions">
          {/* Cancel has the focus: Enter keeps the signed-in account. */}
          <button type="button" className="btn-secondary" autoFocus onClick={() => onAnswer(false)}>
            {t("account.cancel")}
          </button>
          <button type="button" className="btn-primary" onClick={() => onAnswer(true)}>
            {t("account.switch")}
          </button>
        </div>
      </div>
    </div>
  );
}

let openPrompt: ((switchAccount: boolean) => void) | null = null;

/**
 * Asks whether to replace the signed-in account with the account `email`; true only when the user
 * chooses to switch. The dialog is its own small tree over the page, so it shows whatever screen
 * the window is on. A newer question closes an open one as declined.
 */
export function askToSwitchAccount(email: string): Promise<boolean> {
  return ask("account.switchPrompt", email);
}

/** Asks, while nobody is signed in, whether to sign in as the account `email`; as `askToSwitchAccount`. */
export function askToSignInAs(email: string): Promise<boolean> {
  return ask("account.signInPrompt", email);
}

function ask(question: Question, email: string): Promise<boolean> {
  openPrompt?.(false);
  return new Promise((resolve) => {
    const host = document.createElement("div");
    document.body.appendChild(host);
    const root = createRoot(host);
    const answer = (switchAccount: boolean) => {
      if (openPrompt === answer) openPrompt = null;
      resolve(switchAccount);
      // Not from inside the dialog's own click handler.
      queueMicrotask(() => {
        root.unmount();
        host.remove();
      });
    };
    openPrompt = answer;
    root.render(<AccountSwitchPrompt question={question} email={email} onAnswer={answer} />);
  });
}
