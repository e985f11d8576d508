import { useTranslation } from "react-i18next";
import { BUILT_IN_STYLE_IDS, type CustomStyle } from "../transcription/types";
import ComboBox from "./ComboBox";

export interface StyleDropdownProps {
  value: string;
  onChange: (styleId: string) => void;
  customStyles?: CustomStyle[];
}

/** Chooses the dictation style: the three built-in styles, then the user's own. */
export default function StyleDropdown({ value, onChange, customStyles = [] }: StyleDropdownProps) {
  const { t } = useTranslation();
  return (
    <ComboBox
      value={value}
      onChange={onChange}
      options={BUILT_IN_STYLE_IDS.map((id) => ({ value: id, label: t(`styles.${id}`, { defaultValue: id }) }))}
      extraOptions={customStyles.map((style) => ({ value: style.id, label: style.name }))}
      extraGroupLabel={t("settings.custom")}
      ariaLabel="Select transcription style"
      listId="flavor-list"
    />
  );
}
