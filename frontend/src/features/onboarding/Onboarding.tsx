export default function Onboarding() {
  return <div className="page-placeholder">Onboarding</div>;
}
