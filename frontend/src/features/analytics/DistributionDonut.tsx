import { Cell, Legend, Pie, PieChart, ResponsiveContainer, Tooltip } from "recharts";
import { useTranslation } from "react-i18next";
import type { DistributionEntry } from "./statistics";

type Translate = (key: string, options: { defaultValue: string }) => string;

/** A style's or a language group's translated name, else the name as it is. */
export function distributionLabel(name: string, t: Translate): string {
  return t(`styles.${name}`, { defaultValue: "" }) || t(`analytics.languages.${name}`, { defaultValue: "" }) || name;
}

export interface DistributionDonutProps {
  data: DistributionEntry[];
}

/** A ring chart of shares with a legend at the right. */
export default function DistributionDonut({ data }: DistributionDonutProps) {
  const { t } = useTranslation();
  const named = data.map((entry) => ({ ...entry, label: distributionLabel(entry.name, t) }));

  return (
    <div className="distribution-donut" style={{ width: "100%", height: 200 }}>
      <ResponsiveContainer width="100%" height={200}>
        <PieChart>
          <Pie
            data={named}
            dataKey="value"
            nameKey="label"
            cx="50%"
            cy="50%"
            innerRadius={60}
            outerRadius={80}
            paddingAngle={5}
            stroke="none"
            isAnimationActive={false}
          >
            {named.map((entry) => (
              <Cell key={entry.name} fill={entry.color} stroke="none" />
            ))}
          </Pie>
          <Tooltip
            contentStyle={{
              background: "rgba(255, 255, 255, 0.9)",
              borderRadius: 8,
              border: "none",
              boxShadow: "0 4px 12px rgba(0,0,0,0.1)",
            }}
          />
          <Legend
            layout="vertical"
            align="right"
            verticalAlign="middle"
            iconType="circle"
            formatter={(value: string) => (
              <span style={{ fontSize: 12, color: "var(--color-text-secondary)" }}>{value}</span>
            )}
          />
        </PieChart>
      </ResponsiveContainer>
    </div>
  );
}
