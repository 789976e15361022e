// A breach the checker must refuse; never built.
#pragma once
int Total(int a,
          int b);
