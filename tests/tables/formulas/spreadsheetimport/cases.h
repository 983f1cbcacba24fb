// Made by make_cases.py from LibreOffice Calc's reading of each R1C1 formula; do not edit.
#pragma once

struct ImportCase {
    const char *r1c1;
    int row;
    int column;
    const char *a1;
};

inline const ImportCase importCases[] = {
    {"=R[-1]C", 3, 2, "=C3"},
    {"=RC[-1]", 3, 2, "=B4"},
    {"=R[1]C[1]", 0, 0, "=B2"},
    {"=RC", 4, 4, "=E5"},
    {"=R[-3]C[-2]", 5, 3, "=B3"},
    {"=SUM(R[-3]C:R[-1]C)", 4, 1, "=SUM(B2:B4)"},
    {"=SUM(RC[-3]:RC[-1])", 2, 5, "=SUM(C3:E3)"},
    {"=SUM(R[-2]C[-2]:R[-1]C[-1])", 6, 6, "=SUM(E5:F6)"},
    {"=ROUND(R[0]C[-1],2)", 1, 1, "=ROUND(A2,2)"},
    {"=ROUND(RC[-1],2)+R[1]C", 2, 3, "=ROUND(C3,2)+D4"},
    {"=\"RC\"&RC[1]", 0, 0, "=\"RC\"&B1"},
    {"=\"a\"\"RC\"&R[2]C", 0, 1, "=\"a\"\"RC\"&B3"},
    {"=RC[-1]*2", 0, 2, "=B1*2"},
    {"=R[25]C[26]", 0, 0, "=AA26"},
    {"=AVERAGE(R[1]C:R[4]C)", 0, 7, "=AVERAGE(H2:H5)"},
    {"=IF(RC[-1]>0,R[-1]C,0)", 3, 3, "=IF(C4>0,D3,0)"},
    {"=MAX(R[-1]C[-1],RC[-1],R[1]C[-1])", 5, 5, "=MAX(E5,E6,E7)"},
    {"=RC[-1]", 0, 0, "=#REF!"},
    {"=R[1]C[1]", 1048574, 2, "=D1048576"},
};
