export default function SignInPage() {
  return <div className="auth-page">SignInPage</div>;
}
