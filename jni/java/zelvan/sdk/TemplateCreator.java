package zelvan.sdk;

/**
 * Creates finger templates from raw or WSQ images.
 *
 * <p>Calling order: {@link #create_()} once, then any number of operations with the handle it
 * returned, then {@link #cancel_(long)} once; after it the handle must be forgotten. A 0 handle
 * means that no creator could be made. One creator serves one thread at a time; distinct
 * creators may run on distinct threads at once.
 *
 * <p>The size and quality of a new template are delivered by re-running the constructor of
 * the boxes passed in, so each must be a box of the caller's own. An autoboxed or
 * {@code valueOf} box may be the JVM's shared instance of its value (every {@code Byte}, and
 * the {@code Integer}s of the JVM's cache, as in {@code Integer size = 0}): the creation
 * refuses such a box with 13 and writes nothing. Only the boxes' constructors make a box of
 * one's own, and Java marks them deprecated for removal, so suppress the warning on the
 * declaration alone:
 * {@code @SuppressWarnings("removal") Integer size = new Integer(0);} and
 * {@code @SuppressWarnings("removal") Byte quality = new Byte((byte) 0);}.
 */
public class TemplateCreator {
    static {
        NativeLibrary.load();
    }

    /** A new native creator: its handle, or 0 when it cannot be made. */
    public native long create_();

    /** Destroys the creator; 0 does nothing. */
    public native void cancel_(long handle);

    /**
     * Creates a template from raw pixels. Returns 0, and then the template's size in bytes in
     * {@code size} and the image quality (0 to 100) in {@code quality}, or a result code: 13
     * for a bad argument or a 0 handle (also for fewer than {@code m_width * m_height} pixels,
     * and for a box that the JVM shares), 100 when a box cannot take its value, else the
     * engine's code (3 image too large, 4 bad image, 5 extraction failed, 6 bad finger
     * position, ...). The boxes change only on 0.
     */
    public native int createTemplate_(long handle, RawImage image, Integer size, Byte quality);

    /**
     * Creates a template from a WSQ image ({@code m_size} equal to the array's length). Returns
     * 0 with size and quality as for raw pixels, or a result code: 13 for a bad argument (an
     * array longer or shorter than {@code m_size}, or a box that the JVM shares, included) or
     * a 0 handle, -1 when a box cannot take its value, else the engine's code (4 for an empty
     * stream, 7, 8, 9 for the WSQ decoder, and those of raw pixels).
     */
    public native int createTemplate_(long handle, WsqImage image, Integer size, Byte quality);

    /**
     * Copies the last template created with 0 to the front of {@code out}, which must hold at
     * least the size delivered; a shorter array is left untouched.
     */
    public native void getTemplate_(long handle, byte[] out);
}
