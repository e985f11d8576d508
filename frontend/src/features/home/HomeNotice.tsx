/** A warning banner of the home page with a title, a line of text and a button that dismisses it. */
export default function HomeNotice({ title, text, dismissLabel, onDismiss }: { title: string; text: string; dismissLabel: string; onDismiss: () => void }) {
  return (
    <div className="model-warning-banner model-warning-llm-error" role="alert">
      <div className="model-warning-icon" aria-hidden="true">
        ⚠️
      </div>
      <div className="model-warning-text">
        <strong className="model-warning-title">{title}</strong>
        <p>{text}</p>
      </div>
      <button type="button" className="model-warning-button" onClick={onDismiss}>
        {dismissLabel}
      </button>
    </div>
  );
}
