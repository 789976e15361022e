// A breach the checker must refuse; never built.
void F(pthread_t t) { pthread_detach(t); }
