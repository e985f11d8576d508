import type { SettingsPageProps } from "../../app/types";

export default function SettingsPage(_props: SettingsPageProps) {
  return <div className="page-placeholder">Settings</div>;
}
