/* Starts and ends, and nothing else: what a process costs at the least, the baseline that
   bench/compare_with_libraw.sh measures the start of raw2bmp-convert against. */
int main(void)
{
    return 0;
}
