// A breach the checker must refuse; never built.
#pragma once
int CountThings();
int UsedThings();
