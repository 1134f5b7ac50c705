// Products of four 64-bit words as x86-64 instruction text for inline
// assembly, where the processor has MULX (BMI2), ADCX and ADOX (ADX): MULX
// leaves the flags alone, ADCX carries on the carry flag and ADOX on the
// overflow flag, so a row adds the low halves and the high halves of its
// products in two chains at once. The curve fields build on them: X25519
// folds the 512-bit result by 38, P-256 reduces it by its prime's form.
//
// Operands are address texts (word k at k + the address, as "0(%[a])" or
// "160(%%rdi)"); the result is left in R8 (lowest) to R15. RAX, RBX and RDX
// are scratch; everything between R8 and R15 is overwritten.
#pragma once

// Builds the text of one memory operand by joining the byte offset k and the address text A as
// adjacent string literals: offset 24 with "160(%%rdi)" gives "24+160(%%rdi)", which the assembler
// adds up to a displacement of 184. A therefore has to be a string literal that starts with its
// own displacement, even if that is 0. The # operator takes k as spelled, without expanding it;
// HESTRA_M4_ROW can still hand on its K, because that parameter has already been replaced by 8, 16
// or 24 when this macro is expanded. The offsets used below are 0, 8, 16 and 24, so an operand
// spans 32 bytes.
#define HESTRA_M4_W(k, A) #k "+" A

// Row K of a product: word K of B times A added at word K (registers T0 to
// T4, T4 cleared first).
#define HESTRA_M4_ROW(K, A, B, T0, T1, T2, T3, T4)                                                                     \
  "mov " HESTRA_M4_W(K, B) ", %%rdx\n\t"                                                                               \
                           "xor %%" T4 "d, %%" T4 "d\n\t"                                                              \
                           "mulx " HESTRA_M4_W(0, A) ", %%rax, %%rbx\n\t"                                              \
                                                     "adcx %%rax, %%" T0 "\n\t"                                        \
                                                     "adox %%rbx, %%" T1 "\n\t"                                        \
                                                     "mulx " HESTRA_M4_W(                                              \
                                                         8, A) ", %%rax, %%rbx\n\t"                                    \
                                                               "adcx %%rax, %%" T1 "\n\t"                              \
                                                               "adox %%rbx, %%" T2 "\n\t"                              \
                                                               "mulx " HESTRA_M4_W(                                    \
                                                                   16, A) ", %%rax, %%rbx\n\t"                         \
                                                                          "adcx %%rax, %%" T2 "\n\t"                   \
                                                                          "adox %%rbx, %%" T3 "\n\t"                   \
                                                                          "mulx " HESTRA_M4_W(                         \
                                                                              24, A) ", %%rax, %%rbx\n\t"              \
                                                                                     "adcx %%rax, %%" T3 "\n\t"        \
                                                                                     "adox %%rbx, %%" T4 "\n\t"        \
                                                                                     "mov $0, %%eax\n\t"               \
                                                                                     "adcx %%rax, %%" T4 "\n\t"

// R8..R12 = A times the word in RDX, by one carry chain.
#define HESTRA_M4_ROW0(A)                                                                                              \
  "mulx " HESTRA_M4_W(0, A) ", %%r8, %%r9\n\t"                                                                         \
                            "mulx " HESTRA_M4_W(8, A) ", %%rax, %%r10\n\t"                                             \
                                                      "add %%rax, %%r9\n\t"                                            \
                                                      "mulx " HESTRA_M4_W(16, A) ", %%rax, %%r11\n\t"                  \
                                                                                 "adc %%rax, %%r10\n\t"                \
                                                                                 "mulx " HESTRA_M4_W(                  \
                                                                                     24, A) ", %%rax, %%r12\n\t"       \
                                                                                            "adc %%rax, %%r11\n\t"     \
                                                                                            "adc $0, %%r12\n\t"

// R8..R15 = A B: row 0 by one carry chain, rows 1 to 3 by two.
#define HESTRA_M4_PRODUCT(A, B)                                                                                        \
  "mov " HESTRA_M4_W(0, B) ", %%rdx\n\t" HESTRA_M4_ROW0(A) HESTRA_M4_ROW(8, A, B, "r9", "r10", "r11", "r12", "r13")    \
      HESTRA_M4_ROW(16, A, B, "r10", "r11", "r12", "r13", "r14")                                                       \
          HESTRA_M4_ROW(24, A, B, "r11", "r12", "r13", "r14", "r15")

// R8..R15 = A^2: the products A[i] A[j], i < j, doubled, then the squares
// added.
#define HESTRA_M4_SQUARE(A)                                                                                            \
  "mov " HESTRA_M4_W(                                                                                                  \
      0,                                                                                                               \
      A) ", %%rdx\n\t"                                                                                                 \
         "mulx " HESTRA_M4_W(                                                                                          \
             8,                                                                                                        \
             A) ", %%r9, %%r10\n\t"                                                                                    \
                "mulx " HESTRA_M4_W(                                                                                   \
                    16,                                                                                                \
                    A) ", %%rax, %%r11\n\t"                                                                            \
                       "add %%rax, %%r10\n\t"                                                                          \
                       "mulx " HESTRA_M4_W(                                                                            \
                           24,                                                                                         \
                           A) ", %%rax, %%r12\n\t"                                                                     \
                              "adc %%rax, %%r11\n\t"                                                                   \
                              "adc $0, %%r12\n\t"                                                                      \
                              "mov " HESTRA_M4_W(                                                                      \
                                  8,                                                                                   \
                                  A) ", %%rdx\n\t"                                                                     \
                                     "xor %%r13d, %%r13d\n\t"                                                          \
                                     "mulx " HESTRA_M4_W(                                                              \
                                         16,                                                                           \
                                         A) ", %%rax, %%rbx\n\t"                                                       \
                                            "adcx %%rax, %%r11\n\t"                                                    \
                                            "adox %%rbx, %%r12\n\t"                                                    \
                                            "mulx " HESTRA_M4_W(                                                       \
                                                24,                                                                    \
                                                A) ", %%rax, %%rbx\n\t"                                                \
                                                   "adcx %%rax, %%r12\n\t"                                             \
                                                   "adox %%rbx, %%r13\n\t"                                             \
                                                   "mov $0, %%eax\n\t"                                                 \
                                                   "adcx %%rax, %%r13\n\t"                                             \
                                                   "mov " HESTRA_M4_W(                                                 \
                                                       16,                                                             \
                                                       A) ", %%rdx\n\t"                                                \
                                                          "mulx " HESTRA_M4_W(                                         \
                                                              24,                                                      \
                                                              A) ", %%rax, %%r14\n\t"                                  \
                                                                 "add %%rax, %%r13\n\t"                                \
                                                                 "adc $0, %%r14\n\t"                                   \
                                                                 "xor %%r15d, %%r15d\n\t"                              \
                                                                 "add %%r9, %%r9\n\t"                                  \
                                                                 "adc %%r10, %%r10\n\t"                                \
                                                                 "adc %%r11, %%r11\n\t"                                \
                                                                 "adc %%r12, %%r12\n\t"                                \
                                                                 "adc %%r13, %%r13\n\t"                                \
                                                                 "adc %%r14, %%r14\n\t"                                \
                                                                 "adc $0, %%r15\n\t"                                   \
                                                                 "mov " HESTRA_M4_W(                                   \
                                                                     0,                                                \
                                                                     A) ", %%rdx\n\t"                                  \
                                                                        "mulx %%rdx, %%r8, %%rax\n\t"                  \
                                                                        "add %%rax, %%r9\n\t"                          \
                                                                        "mov " HESTRA_M4_W(                            \
                                                                            8,                                         \
                                                                            A) ", %%rdx\n\t"                           \
                                                                               "mulx %%rdx, %%rax, %%rbx\n\t"          \
                                                                               "adc %%rax, %%r10\n\t"                  \
                                                                               "adc %%rbx, %%r11\n\t"                  \
                                                                               "mov " HESTRA_M4_W(                     \
                                                                                   16,                                 \
                                                                                   A) ", %%rdx\n\t"                    \
                                                                                      "mulx %%rdx, %%rax, %%rbx\n\t"   \
                                                                                      "adc %%rax, %%r12\n\t"           \
                                                                                      "adc %%rbx, %%r13\n\t"           \
                                                                                      "mov " HESTRA_M4_W(              \
                                                                                          24,                          \
                                                                                          A) ", %%rdx\n\t"             \
                                                                                             "mulx %%rdx, %%rax, "     \
                                                                                             "%%rbx\n\t"               \
                                                                                             "adc %%rax, %%r14\n\t"    \
                                                                                             "adc %%rbx, %%r15\n\t"

// The operands of such sequences: the output and input values named as
// memory, so that the compiler keeps everything else in registers. Under the
// sanitizers, which take registers of their own, the sequences claim all
// memory instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HESTRA_M4_OUT(R)
// Expands to nothing, its leading comma included, so the operand list in front of it stays well
// formed. The "memory" entry in the clobber list takes over its work: stores still pending for A
// are made before the sequence runs. The address of A still has to reach the assembly through an
// operand of its own. Because memory operands vanish in this branch, the positions of the
// remaining operands can shift, so the instruction text should refer to them by name, as in %[a],
// and not by number.
#define HESTRA_M4_IN(A)
// With "memory" in the list the compiler treats the sequence as reading and writing arbitrary
// memory: values it holds in registers are stored before and loaded again after, which covers a
// result that HESTRA_M4_OUT leaves unnamed here. The price is extra loads and stores of unrelated
// values around each sequence. An asm statement left without outputs is implicitly volatile, so it
// is not dropped for seeming to have no result. The eleven registers match those of the other
// branch, since the instruction text is the same in both; a register added to one list belongs in
// the other as well.
#define HESTRA_M4_CLOBBERS "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc", "memory"
#else
// Tells the compiler which object the sequence writes. R has to be an lvalue covering the whole
// result, not just its first word: naming one uint64_t of a 32-byte value would declare 8 bytes,
// and the compiler could go on using stale copies of the other 24. The constraint is write-only,
// so the old content of R may be discarded beforehand, and the sequence has to fill all of it.
// There is no comma here, unlike in HESTRA_M4_IN, so this fits as the only output; a comma written
// next to it would be left dangling where the macro is empty.
#define HESTRA_M4_OUT(R) "=m"(R)
// The comma is part of the macro, so it has to follow at least one other input, such as the
// register holding the address, and several uses can be chained without separators. A has to name
// the full operand: the product and square macros read words at offsets 0, 8, 16 and 24, which is
// 32 bytes. Without this entry, or with only the first word named, the compiler sees no use of the
// remaining bytes and may delay or remove the stores that fill them, as this branch has no
// "memory" clobber to hold them in place.
#define HESTRA_M4_IN(A) , "m"(A)
// RDX is the implicit factor of MULX, RAX and RBX take the low and high halves, and R8 to R15
// collect the eight result words. Listing them also keeps the compiler from placing an operand's
// address there, which matters because A and B are read again after result registers have been
// written. The flags carry state between instructions: the XOR that clears T4 in a row also zeroes
// carry and overflow for both chains, while the later zero in EAX comes from MOV because an XOR
// would lose the pending carry. Further scratch registers have to be listed by the sequence that
// uses them.
#define HESTRA_M4_CLOBBERS "rax", "rbx", "rdx", "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "cc"
#endif
