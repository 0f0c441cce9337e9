// Starts and ends, and nothing else, but as a C++ program: it needs the C++ runtime, which the
// dynamic loader loads and binds at its start. What a C++ program costs at the least, beside the
// C program of bench/do_nothing.c.
int main()
{
    return 0;
}
