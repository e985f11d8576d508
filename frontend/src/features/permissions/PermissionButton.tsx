export interface PermissionButtonProps {
  kind: "primary" | "secondary";
  disabled?: boolean;
  onClick: () => void;
  children: string;
}

export default function PermissionButton({ kind, disabled, onClick, children }: PermissionButtonProps) {
  return (
    <button type="button" className={`permission-button permission-button-${kind}`} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
