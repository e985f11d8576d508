import type { PermissionSetupModalProps } from "../../app/types";

export default function PermissionSetupModal({ isOpen }: PermissionSetupModalProps) {
  return isOpen ? <div role="dialog" className="permission-modal-placeholder">Permissions</div> : null;
}
