// A breach the checker must refuse; never built.
void F(const Status& st) {
  if (st.error().message() == "disk full") Stop();
}
