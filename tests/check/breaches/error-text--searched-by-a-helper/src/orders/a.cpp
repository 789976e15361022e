// A breach the checker must refuse; never built.
void F(const Status& st) {
  if (str::Contains(st.error().message(), "full")) Stop();
}
